"""The sweep seen from outside: who is marked, what is written, and nothing else changes."""

import os
import pty
import re
import subprocess

import pytest

from conftest import (VERSION, assert_failure, entries, log_entry, sanitized, snapshot,
                      user_record, with_words, words)

BANNER_AND_FRAME_LINES = 8   # two banner lines, three labels, three zero values


def lines_after_frame(output):
    return output.split(b"\r\n")[BANNER_AND_FRAME_LINES:-1]


def sweep_one(tree, record, clock="2026-03-14 02:30:05", **config):
    tree.write_config(**{"level": 10, "grace": 0, **config})
    tree.write_users([record])
    result = tree.run(clock=clock)
    assert result.status == 0, result
    return result


# (clock, expiry text, grace days, expired?)
EXPIRY_CASES = [
    ("2026-03-14 02:30:05", b"03/13/26", 0, True),      # a day before today
    ("2026-03-14 02:30:05", b"03/14/26", 0, False),     # today itself is not expired
    ("2026-03-14 02:30:05", b"03/15/26", 0, False),
    ("2026-03-01 09:00:00", b"02/28/26", 0, True),      # month end against the next month's first
    ("2026-03-01 09:00:00", b"03/01/26", 0, False),
    ("2027-01-01 00:00:01", b"12/31/26", 0, True),      # year end against the next year's first
    ("2026-12-31 23:00:00", b"01/01/27", 0, False),
    ("2026-03-14 02:30:05", b"3/13/26 ", 0, True),      # one-digit month gets its leading zero
    ("2026-03-14 02:30:05", b" 3/13/26", 0, True),      # leading blanks trimmed first
    ("2026-03-14 02:30:05", b"03-13-26", 0, True),      # hyphens read as well as slashes
    ("2026-03-14 02:30:05", b"03/13/26", 0.5, True),    # fractional grace stays fractional
    ("2026-03-14 02:30:05", b"03/13/26", 1, False),     # grace reaching today
    ("2026-03-14 02:30:05", b"03/14/26", -1, True),     # negative grace moves the deadline back
    ("2026-03-14 02:30:05", b"03/14/26", -0.5, True),
    ("2026-03-14 02:30:05", b" " * 8, 0, True),         # a blank expiry reads as day 0
    ("2026-03-14 02:30:05", b"\0" * 8, 0, True),
    ("2026-03-14 02:30:05", b"12/31/99", 0, False),     # two-digit years: the 1990s come after 2026
    ("2000-01-02 12:00:00", b"01/01/00", 0, True),
    ("2026-03-14 02:30:05", b"1-5-26  ", 0, True),      # one-digit month with hyphens reads day -9
]


@pytest.mark.parametrize("clock,expiry,grace,expired", EXPIRY_CASES)
def test_expiry_decides_who_is_marked(tree, clock, expiry, grace, expired):
    record = user_record(expiry=expiry, level=10)
    result = sweep_one(tree, record, clock=clock, grace=grace)
    assert result.users == (with_words(record, [0]) if expired else record)


# (level, ceiling, swept?)
LEVEL_CASES = [(10, 10, True), (11, 10, False), (-1, 0, True), (-32768, -32768, True),
               (32767, 32767, True), (0, -1, False)]


@pytest.mark.parametrize("level,ceiling,swept", LEVEL_CASES)
def test_level_ceiling(tree, level, ceiling, swept):
    record = user_record(expiry=b"01/01/20", level=level, lock=7, delete=7)
    result = sweep_one(tree, record, level=ceiling)
    assert result.users == (with_words(record, [0]) if swept else record)


# (delete word, lock word, written words (lock, delete), log counts (deleted, locked))
MODE_CASES = [
    ("YES", "YES", (1, 1), (3, 3)),
    ("NO", "LOCK", (1, 0), (0, 3)),
    ("del", "no", (0, 1), (3, 0)),
    ("x", "N", (0, 0), (0, 0)),      # lower-case x leaves a mode off
]


@pytest.mark.parametrize("delete,lock,written,counts", MODE_CASES)
def test_modes_write_both_words_of_every_expired_user(tree, delete, lock, written, counts):
    expired = [user_record(expiry=b"01/01/25", lock=1, delete=1) for _ in range(3)]
    current = user_record(expiry=b"01/01/27", lock=1, delete=1)
    records = expired[:2] + [current] + expired[2:]
    tree.write_config(delete=delete, lock=lock)
    tree.write_users(records)
    result = tree.run()
    assert result.status == 0
    assert result.users == with_words(b"".join(records), (0, 1, 3), *written)
    assert entries(result.log) == [counts]
    # Both values are shown again after every expired user, also when a mode is off.
    shown = lines_after_frame(result.output)
    assert shown == [b" %d " % v for i in range(1, 4)
                     for v in (counts[0] and i, counts[1] and i)]


@pytest.mark.parametrize("count,shown", [(99, []), (100, [100]), (199, [100]),
                                         (250, [100, 200])])
def test_checked_count_refreshes_every_hundred_records(tree, count, shown):
    tree.write_config()
    tree.write_users([user_record(expiry=b"01/01/27")] * count)
    result = tree.run()
    assert result.status == 0
    assert lines_after_frame(result.output) == [b" %d " % v for v in shown]


def test_partial_record_and_other_bytes_are_never_touched(tree):
    records = b"".join(user_record(expiry=b"01/01/20", fill=bytes([i])) for i in range(3))
    tail = b"\x1a" * 255
    tree.write_config()
    tree.write_users(records + tail)
    result = tree.run()
    assert result.status == 0
    assert result.users == with_words(records, range(3)) + tail


def test_type_mismatch_in_an_expiry_text_stops_the_sweep_there(tree):
    good = user_record(expiry=b"01/01/20")
    bad = user_record(expiry=b"%1/01/20")
    tree.write_config()
    tree.write_users([good, bad, good])
    result = tree.run()
    assert_failure(result, "Type mismatch")
    assert words(result.users, 0) == (1, 1)
    assert words(result.users, 1) == (0, 0) and words(result.users, 2) == (0, 0)
    assert result.log is None


def test_every_expired_user_of_a_full_16_bit_file_is_swept(tree):
    count = 32767
    tree.write_config()
    tree.write_users(user_record(expiry=b"01/01/20") * count)
    result = tree.run()
    assert result.status == 0
    assert result.users == user_record(expiry=b"01/01/20", lock=1, delete=1) * count
    shown = lines_after_frame(result.output)
    assert len(shown) == 2 * count + count // 100
    assert shown[-2:] == [b" 32767 ", b" 32767 "]
    assert b" 32700 " in shown
    assert entries(result.log) == [(count, count)]


USAGE_START = b"Usage: qalsweep\n"


def refusal(argument):
    return b"qalsweep: takes no argument, not '%s'; try 'qalsweep --help'\n" % argument.encode()


def not_alone(question, beside):
    return (b"qalsweep: %s is answered only alone, not beside '%s'; try 'qalsweep --help'\n"
            % (question.encode(), beside.encode()))


# (arguments, status, standard output's start, standard error): an argument is never a request
# to sweep; only a lone --help or --version is answered, and any other list is refused.
ARGUMENT_CASES = [
    pytest.param(["--help"], 0, USAGE_START, b"", id="help"),
    pytest.param(["--help", "--bogus"], 2, b"", not_alone("--help", "--bogus"), id="help-first"),
    pytest.param(["--help", "extra"], 2, b"", not_alone("--help", "extra"), id="help-extra"),
    pytest.param(["--version", "--help"], 2, b"", not_alone("--version", "--help"),
                 id="version-help"),
    pytest.param(["--help", "--help"], 2, b"", not_alone("--help", "--help"), id="help-twice"),
    pytest.param(["--", "--help"], 2, b"", refusal("--"), id="help-after-options-end"),
    pytest.param(["--version"], 0, b"qalsweep %s\n" % VERSION.encode(), b"", id="version"),
    pytest.param(["--bogus"], 2, b"", refusal("--bogus"), id="unknown"),
    pytest.param(["-h"], 2, b"", refusal("-h"), id="short-help"),
    pytest.param([""], 2, b"", refusal(""), id="empty"),
    pytest.param(["--"], 2, b"", refusal("--"), id="options-end"),
    pytest.param(["--bogus", "--help"], 2, b"", not_alone("--help", "--bogus"),
                 id="help-second"),
]


def expired_tree(tree):
    """A tree that a run would change: an expired user and a log with an entry."""
    tree.write_config()
    tree.write_users([user_record(expiry=b"01/01/20")])
    tree.log_path.write_bytes(log_entry(b"03-13-2026"))


@pytest.mark.parametrize("arguments, status, start, error", ARGUMENT_CASES)
def test_an_argument_is_answered_and_nothing_is_touched(tree, tmp_path, arguments, status,
                                                        start, error):
    expired_tree(tree)
    before = snapshot(tree.root)
    trace = tmp_path / "trace"
    completed = subprocess.run(
        ["strace", "-qq", "-o", str(trace), "-e", "trace=%file,%desc",
         *tree.command(clock=None, arguments=arguments)],
        cwd=tree.root, env=tree.environment(), stdin=subprocess.DEVNULL, capture_output=True)
    assert (completed.returncode, completed.stderr) == (status, error)
    assert completed.stdout.startswith(start) and (status == 0) == (completed.stdout != b"")
    assert snapshot(tree.root) == before
    if sanitized():
        return  # the sanitizer's runtime reads the process's maps and more at the start
    # After the dynamic loader has closed the last library it opened, only the answer's write.
    calls = [re.match(r"\w+", line).group() for line in trace.read_text().splitlines()]
    last_library = max(i for i, line in enumerate(trace.read_text().splitlines())
                       if line.startswith("openat(") and ".so" in line)
    after_loader = calls[calls.index("close", last_library) + 1:]
    assert [call for call in after_loader if call not in ("mmap", "munmap", "mprotect",
                                                          "exit_group")] == ["write"], calls


@pytest.mark.parametrize("argument", ["--help", "--version"])
def test_an_answer_standard_output_refuses_ends_with_status_1(tree, argument):
    expired_tree(tree)
    before = snapshot(tree.root)
    with open("/dev/full", "wb") as full:
        refused = subprocess.run(tree.command(clock=None, arguments=[argument]), cwd=tree.root,
                                 env=tree.environment(), stdin=subprocess.DEVNULL, stdout=full,
                                 stderr=subprocess.PIPE)
    assert (refused.returncode, refused.stderr) == (1, b"")
    assert snapshot(tree.root) == before


@pytest.mark.parametrize("arguments, status, start, error", ARGUMENT_CASES)
def test_on_a_terminal_the_answer_is_all_that_is_shown(tree, arguments, status, start, error):
    expired_tree(tree)
    before = snapshot(tree.root)
    controller, terminal = pty.openpty()
    try:
        completed = subprocess.run(tree.command(clock=None, arguments=arguments), cwd=tree.root,
                                   env={**tree.environment(), "TERM": "xterm"}, stdin=terminal,
                                   stdout=terminal, stderr=terminal)
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(controller)
    assert completed.returncode == status
    assert snapshot(tree.root) == before
    assert shown.startswith((start or error).replace(b"\n", b"\r\n")) and b"\x1b" not in shown
    assert shown.replace(b"\r\n", b"\n") == subprocess.run(
        tree.command(clock=None, arguments=arguments), cwd=tree.root, env=tree.environment(),
        stdin=subprocess.DEVNULL, capture_output=True).stdout + error
