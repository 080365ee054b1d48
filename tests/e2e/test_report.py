"""qalsweep-report against the sweep itself: it lists exactly whom the next run marks, writes
nothing, and fails as the sweep fails."""

import csv
import io
import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import (DEFAULT_CLOCK, HERE, NOBODY, PROGRAM, RECORD_SIZE, Tree, assert_report,
                      needs_root, user_record, words)

REPORT = os.environ.get("QALSWEEP_REPORT") or str(Path(PROGRAM).with_name("qalsweep-report"))
DEMO = HERE.parents[1] / "tools" / "demo.py"
CSV_FIELDS = ["record", "offset", "level", "expiry", "lock", "delete", "verdict", "new_lock",
              "new_delete", "flags"]


def under_fake_clock(tree, clock, command, user=None):
    """Another command in the place of the program, under the same fake clock as a run."""
    return tree.command(clock, user=user, program=command[0]) + list(command[1:])


def run_report(tree, *arguments, clock=DEFAULT_CLOCK, user=None, stdout=subprocess.PIPE):
    completed = subprocess.run(under_fake_clock(tree, clock, [REPORT, *arguments], user),
                               cwd=tree.root, env=tree.environment(), stdin=subprocess.DEVNULL,
                               stdout=stdout, stderr=subprocess.PIPE, timeout=120)
    assert b"Sanitizer" not in completed.stderr, completed.stderr.decode(errors="replace")
    assert b"runtime error" not in completed.stderr, completed.stderr.decode(errors="replace")
    return completed


def csv_rows(tree, *arguments, clock=DEFAULT_CLOCK):
    completed = run_report(tree, "--csv", *arguments, clock=clock)
    assert completed.returncode == 0, completed.stdout
    reader = csv.DictReader(io.StringIO(completed.stdout.decode("ascii"), newline=""))
    assert reader.fieldnames == CSV_FIELDS
    return list(reader)


def changed_records(before, after):
    """Record number (from 1) and new words of every record the sweep changed."""
    return {index + 1: words(after, index) for index in range(len(before) // RECORD_SIZE)
            if before[index * RECORD_SIZE:(index + 1) * RECORD_SIZE]
            != after[index * RECORD_SIZE:(index + 1) * RECORD_SIZE]}


def predicted(rows):
    return {int(row["record"]): (int(row["new_lock"]), int(row["new_delete"]))
            for row in rows if row["verdict"] == "expired"}


def demo_tree(tree, clock):
    """The demonstration tree, made under the same clock so that its dates lie around it."""
    subprocess.run(under_fake_clock(tree, clock, [sys.executable, str(DEMO), "--make-only",
                                                  str(tree.root / "demo")]),
                   env=tree.environment(), check=True)
    return Tree(tree.root / "demo")


def many_records_tree(tree, clock):
    """More records than a 16-bit count holds; two of them expired, far apart."""
    tree.write_config(level=10, grace=0, delete="YES", lock="NO")
    paid = user_record(expiry=b"12/31/27")
    records = [paid] * 65_537
    records[40_000] = records[-1] = user_record(expiry=b"01/01/26", lock=1, delete=0)
    tree.write_users(records)
    return tree


@pytest.mark.parametrize("make, clock, today", [
    (demo_tree, DEFAULT_CLOCK, ()),
    (demo_tree, "2027-01-01 00:00:01", ()),
    (demo_tree, DEFAULT_CLOCK, ("--today", "03-14-2026")),
    (many_records_tree, DEFAULT_CLOCK, ()),
])
def test_report_lists_exactly_the_records_the_sweep_changes(tree, make, clock, today):
    board = make(tree, clock)
    # --today stands in for the clock: the report runs a year later, the sweep at the date given.
    report_clock = "2027-06-30 12:00:00" if today else clock
    rows = csv_rows(board, *today, clock=report_clock)
    table = run_report(board, *today, clock=report_clock)
    before = board.users()
    result = board.run(clock=clock)
    assert result.status == 0, result.output
    changed = changed_records(before, result.users)
    assert changed and predicted(rows) == changed
    assert all(row["verdict"] == "expired" for row in rows)
    deleted, locked = (sum(new[i] for new in changed.values()) for i in (1, 0))
    if result.log is not None:
        assert f"Deleted   : {deleted}\r\n Expired Users Locked Out: {locked}\r\n".encode() \
            in result.log
    totals = table.stdout.decode().splitlines()[-1]
    records = len(before) // RECORD_SIZE
    assert f"deleted {deleted}, locked out {locked}; records checked {records} of {records}" \
        in totals


def test_every_record_with_all_and_the_flags_of_the_demonstration_tree(tree):
    board = demo_tree(tree, DEFAULT_CLOCK)
    rows = csv_rows(board, "--all")
    users = board.users()
    assert [int(row["record"]) for row in rows] == list(range(1, len(users) // RECORD_SIZE + 1))
    for row in rows:
        base = int(row["offset"])
        assert base == (int(row["record"]) - 1) * RECORD_SIZE
        expiry = users[base + 109:base + 117]
        examined = int(row["level"]) <= 10
        assert row["verdict"] in (("expired", "current") if examined else ("exempt",))
        assert ("blank" in row["flags"]) == (examined and expiry == b" " * 8)
        assert row["expiry"] == expiry.decode("ascii")
    assert predicted(rows) == predicted(csv_rows(board))


def test_table_columns_line_up(tree):
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(expiry=b"01/01/26"), user_record(expiry=b"1/5/26\0\0", level=-5),
                      user_record(expiry=b"        ", lock=1, delete=1)] * 40)
    lines = run_report(tree).stdout.decode("ascii").splitlines()
    assert lines[0] == "TRIBBS\\MWORK\\USERS.DAT as of 03-14-2026: 120 records; levels up to" \
                       " 10, grace days 0; lock on, delete on"
    heading, rows = lines[2], lines[3:-2]
    assert len(rows) == 120 and lines[-2] == ""
    for title in ("Offset", "Level", "Lock", "Delete", "New lock", "New delete"):
        end = heading.index(title) + len(title)   # numbers stand flush right under their title
        assert all(row[end - 1].isdigit() and row[end:end + 1] in ("", " ") for row in rows)
    assert '"1/5/26\\x00\\x00"' in rows[1] and rows[1].endswith("unreadable")
    assert rows[2].endswith("blank")


def test_where_the_sweep_would_stop_with_type_mismatch(tree):
    tree.write_config(level=10, grace=0)
    records = [user_record(expiry=b"01/01/26"), user_record(expiry=b"%1/01/26", level=50),
               user_record(expiry=b"%1/01/26"), user_record(expiry=b"01/01/26")]
    tree.write_users(records)
    rows = csv_rows(tree, "--all")
    table = run_report(tree)
    before = tree.users()
    result = tree.run()
    assert result.status == 13 and result.log is None
    assert changed_records(before, result.users) == predicted(rows) == {1: (1, 1)}
    assert [(row["record"], row["verdict"], row["flags"]) for row in rows] == [
        ("1", "expired", ""), ("2", "exempt", ""), ("3", "stops", "Type mismatch")]
    assert table.returncode == 0
    assert table.stdout.decode().splitlines()[-1] == (
        'The sweep stops at record 3 with "Type mismatch" (exit status 13) and writes no run log'
        " entry; before it: deleted 1, locked out 1; records checked 3 of 4")


def test_the_report_changes_nothing(tree):
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(expiry=b"01/01/26"), user_record(expiry=b"        ")])
    os.utime(tree.users_path, ns=(1_000_000_000, 2_000_000_000))
    before = tree.users()
    listing = sorted(tree.root.rglob("*"))
    for arguments in ((), ("--all",), ("--csv",)):
        assert run_report(tree, *arguments).returncode == 0
    assert tree.users() == before
    assert tree.users_path.stat().st_mtime_ns == 2_000_000_000
    assert sorted(tree.root.rglob("*")) == listing   # no log, no file created


@needs_root()
def test_a_user_file_the_reader_may_not_write(tree):
    """Opened read-only: an unprivileged user can list a user file only root may change."""
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(expiry=b"01/01/26")])
    tree.users_path.chmod(0o444)
    completed = run_report(tree, "--csv", user=NOBODY)
    assert completed.returncode == 0, completed.stdout
    assert completed.stdout.decode().splitlines()[1].startswith("1,0,10,01/01/26,0,0,expired,1,1")


def test_a_missing_user_file_is_not_created(tree):
    tree.write_config(level=10, grace=0)
    tree.users_path.parent.mkdir(parents=True)
    completed = run_report(tree)
    assert completed.returncode == 0, completed.stdout
    assert completed.stdout.decode().splitlines()[-1] == \
        "Run log totals: deleted 0, locked out 0; records checked 0 of 0"
    assert not tree.users_path.exists()


def report_line(output):
    return output.split(b"\r\n")[-2]


# (error number, text, how the tree is spoiled, whether the failing step is the same code)
FAILURES = [
    (53, "File not found", lambda tree: None, True),
    (62, "Input past end of file", lambda tree: tree.write_config(data=b"a\r\nb\r\n1\r\n"), True),
    (6, "Overflow", lambda tree: tree.write_config(level=32768), True),
    (76, "Path not found", lambda tree: tree.write_config(bbs="NOWHERE"), False),
    (64, "Bad file name", lambda tree: tree.write_config(bbs="TRI|BBS"), False),
    (68, "Device unavailable", lambda tree: tree.write_config(bbs="1:\\TRIBBS"), False),
]


@pytest.mark.parametrize("number, text, arrange, same_step", FAILURES)
def test_failures_match_the_sweep(tree, number, text, arrange, same_step):
    """The same text and exit status; the same address too where both fail in the same step
    (the user file is opened read-only by the report, read-write by the sweep)."""
    arrange(tree)
    report = run_report(tree)
    sweep = tree.run()
    assert report.returncode == sweep.status == number
    assert_report(report.stdout, text)
    assert_report(sweep.output, text)
    if same_step:
        assert report.stdout == sweep.output


def test_a_failed_write_of_the_listing(tree):
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(expiry=b"01/01/26")])
    with open("/dev/full", "wb") as full:
        completed = run_report(tree, "--all", stdout=full)
    assert completed.returncode == 61


@pytest.mark.parametrize("arguments, message", [
    (["--bogus"], "unknown argument '--bogus'"),
    (["extra"], "unknown argument 'extra'"),
    (["--today"], "missing the date after '--today'"),
    (["--today", "02-30-2026"], "not a date MM-DD-YYYY: '02-30-2026'"),
    (["--today=2026-03-14"], "not a date MM-DD-YYYY: '2026-03-14'"),
])
def test_usage_errors(tree, arguments, message):
    tree.write_config()
    completed = run_report(tree, *arguments)
    assert completed.returncode == 2 and completed.stdout == b""
    assert completed.stderr.decode() == \
        f"qalsweep-report: {message}\nTry 'qalsweep-report --help'.\n"


@pytest.mark.parametrize("argument, start", [
    ("--help", "Usage: qalsweep-report [--all] [--csv] [--today MM-DD-YYYY]\n"),
    ("--version", "qalsweep-report v1.00\n"),
])
def test_help_and_version_read_nothing(tree, argument, start):
    completed = run_report(tree, argument, "--bogus")
    assert completed.returncode == 0 and completed.stdout.decode().startswith(start)
