"""qalsweep-restore on real files: a night swept and taken back byte for byte, the records it
leaves alone, the plans it refuses whole, the locks and rights it meets as the sweep does, a
restore killed midway and finished by the next, and the plans the nightly examples keep."""

import fcntl
import itertools
import json
import os
import re
import signal
import struct
import subprocess
import time
from pathlib import Path

import pytest

from conftest import (CALL_LINE, Call, DEFAULT_CLOCK, DELETE_OFFSET, EXPIRY_OFFSET, HERE,
                      LEVEL_OFFSET, LOCK_OFFSET, NOBODY, PROGRAM, RECORD_SIZE, STRACE, Tree,
                      VERSION, hold, needs_root, snapshot, user_record, words)
from test_durability import after_the_power_cut, board_on_a_disk
from test_install import exec_start
from test_overlap import bsd_lock, ofd_lock

REPORT = os.environ.get("QALSWEEP_REPORT") or str(Path(PROGRAM).with_name("qalsweep-report"))
RESTORE = os.environ.get("QALSWEEP_RESTORE") or str(Path(PROGRAM).with_name("qalsweep-restore"))
# The moment a plan is taken, the default clock's, held still for the listing.
TAKEN = "2026-03-14T02:30:05"
EXPIRED = b"01/01/20"
NEVER = b"12/31/99"


def run_tool(tree, program, *arguments, clock=DEFAULT_CLOCK, user=None, prefix=(), frozen=False):
    completed = subprocess.run(tree.command(clock, prefix, user, frozen, program=program,
                                            arguments=arguments),
                               cwd=tree.root, env=tree.environment(), stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
    assert b"Sanitizer" not in completed.stderr, completed.stderr.decode(errors="replace")
    assert b"runtime error" not in completed.stderr, completed.stderr.decode(errors="replace")
    return completed


def keep_plan(tree, name="PLAN.JSON"):
    """The plan as the nightly examples keep it: qalsweep-report --changes --json, before."""
    listed = run_tool(tree, REPORT, "--changes", "--json", frozen=True)
    assert listed.returncode == 0, listed.stderr
    plan = tree.root / name
    plan.write_bytes(listed.stdout)
    return plan


def restore(tree, plan, *options, **keywords):
    return run_tool(tree, RESTORE, *options, str(plan), **keywords)


def lines(output):
    return output.decode().splitlines()


def counts_line(put_back, rows, already=0, left=0, check=False):
    verb = "would be put back" if check else "put back"
    line = (f"qalsweep-restore: {put_back} of {rows} record{'' if rows == 1 else 's'} {verb}, "
            f"{already} already as before, {left} left alone; plan taken {TAKEN}")
    return line + "; nothing was written" if check else line


def swept_night(tree, records, **config):
    """The board laid out, its plan kept, the night swept: the user file before the night, and
    the plan."""
    tree.write_config(**config)
    tree.write_users(records)
    before = tree.users()
    plan = keep_plan(tree)
    night = tree.run()
    assert night.status == 0, night
    assert tree.users() != before
    return before, plan


def record_of(data, index):
    return data[index * RECORD_SIZE:(index + 1) * RECORD_SIZE]


def user_file_writes(tree, plan, *options):
    """A restore under strace, and its writes to the user file as (offset, length)."""
    trace = tree.root.parent / (tree.root.name + ".trace")
    try:
        result = restore(tree, plan, *options, prefix=[*STRACE, "-f", "-y", "-qq", "-o",
                                                       str(trace), "-e", "trace=pwrite64"])
        writes = []
        for line in trace.read_text(errors="replace").splitlines():
            match = CALL_LINE.match(line)
            if match is not None and match.group(3) == str(tree.users_path):
                count, offset = (int(n) for n in match.group(4).split(", ")[-2:])
                writes.append((offset, count))
        return result, writes
    finally:
        trace.unlink(missing_ok=True)


# The round trip: words of every kind (0, 1 and others), each mode on and off.
WORDS = [0, 1, 7, -3]
PAIRS = list(itertools.product(WORDS, repeat=2))


def every_kind_of_words():
    """For each pair of words: an expired user, one who never expires and one above the ceiling,
    each record of its own fill; and part of a record after the last whole one."""
    records = []
    for index, (lock, delete) in enumerate(PAIRS):
        fill = bytes([0x20 + index])
        records += [user_record(EXPIRED, 10, lock, delete, fill),
                    user_record(NEVER, 10, lock, delete, fill),
                    user_record(EXPIRED, 11, lock, delete, fill)]
    return b"".join(records) + b"\x5a" * 100


def word_change(name, now, before):
    return f"{name} {now}" if now == before else f"{name} {now} -> {before}"


@pytest.mark.parametrize("lock", ["YES", "NO"])
@pytest.mark.parametrize("delete", ["YES", "NO"])
def test_a_night_swept_and_restored_is_the_file_as_before(tree, lock, delete):
    before, plan = swept_night(tree, every_kind_of_words(), lock=lock, delete=delete)
    swept, log = tree.users(), tree.log()
    written = (int(lock == "YES"), int(delete == "YES"))
    changed = [index for index, pair in enumerate(PAIRS) if pair != written]
    assert [index for index in range(len(before) // RECORD_SIZE)
            if record_of(before, index) != record_of(swept, index)] == [3 * i for i in changed]
    restored, writes = user_file_writes(tree, plan)
    assert (restored.returncode, restored.stderr) == (0, b""), restored
    assert tree.users() == before and tree.log() == log
    # Each word the night changed, and only those: one 2-byte write at its place, lock first.
    base = [3 * index * RECORD_SIZE for index in changed]
    assert writes == [(offset + field, 2) for offset, index in zip(base, changed)
                      for field, new, old in ((LOCK_OFFSET, written[0], PAIRS[index][0]),
                                              (DELETE_OFFSET, written[1], PAIRS[index][1]))
                      if new != old]
    assert lines(restored.stdout) == [
        f'record {3 * index + 1} at offset {3 * index * RECORD_SIZE} (level 10, expiry '
        f'"01/01/20"): {word_change("lock", written[0], PAIRS[index][0])}, '
        f'{word_change("delete", written[1], PAIRS[index][1])}' for index in changed
    ] + [counts_line(len(changed), len(changed))]
    # Again: every record as before, nothing written.
    again, writes = user_file_writes(tree, plan)
    assert (again.returncode, again.stderr, writes) == (0, b"", []), again
    assert tree.users() == before
    assert lines(again.stdout)[-1] == counts_line(0, len(changed), already=len(changed))
    lock, delete = PAIRS[changed[0]]
    assert lines(again.stdout)[0].endswith(f": lock {lock}, delete {delete} as before the night")


# Left alone, or put back in part: what became of the swept records since the night. Six expired
# users, both modes on: the night wrote lock 1, delete 1 over lock 0, delete 0.
SIX = 6


def with_bytes(data, index, offset, value):
    changed = bytearray(data)
    at = index * RECORD_SIZE + offset
    changed[at:at + len(value)] = value
    return bytes(changed)


def word(value):
    return struct.pack("<h", value)


def at(record):
    return f"record {record} at offset {(record - 1) * RECORD_SIZE}"


CHANGED_SINCE = ("its words changed since the night ({}, where the night wrote lock 1, delete 1 "
                 "over lock 0, delete 0)")
OTHER_USER = ('another user in the slot (level {}, expiry "{}", where the plan has level 10, '
              'expiry "01/01/20")')
PAST_THE_END = "past the end of the file, which holds 4 records"

# (what changed since the night, the records left alone with their reasons)
LEFT_ALONE = [
    pytest.param(lambda users: with_bytes(users, 1, LOCK_OFFSET, word(5)),
                 {2: CHANGED_SINCE.format("lock 5, delete 1")}, id="lock-word-changed"),
    pytest.param(lambda users: with_bytes(users, 1, DELETE_OFFSET, word(-3)),
                 {2: CHANGED_SINCE.format("lock 1, delete -3")}, id="delete-word-changed"),
    pytest.param(lambda users: with_bytes(users, 2, EXPIRY_OFFSET, b"02/02/27"),
                 {3: OTHER_USER.format(10, "02/02/27")}, id="other-expiry"),
    pytest.param(lambda users: with_bytes(users, 2, LEVEL_OFFSET, word(9)),
                 {3: OTHER_USER.format(9, "01/01/20")}, id="other-level"),
    pytest.param(lambda users: users[:4 * RECORD_SIZE], {5: PAST_THE_END, 6: PAST_THE_END},
                 id="cut-since"),
    pytest.param(lambda users: users[:4 * RECORD_SIZE + 200], {5: PAST_THE_END, 6: PAST_THE_END},
                 id="cut-inside-a-record"),
    pytest.param(lambda users: with_bytes(with_bytes(users, 0, LEVEL_OFFSET, word(1)), 3,
                                          LOCK_OFFSET, word(0) + word(7)),
                 {1: OTHER_USER.format(1, "01/01/20"), 4: CHANGED_SINCE.format("lock 0, delete 7")},
                 id="two-records"),
]


def six_expired_users():
    return [user_record(EXPIRED, 10, 0, 0, bytes([0x40 + index])) for index in range(SIX)]


@pytest.mark.parametrize("change, left", LEFT_ALONE)
def test_records_changed_since_the_night_are_left_alone(tree, change, left):
    before, plan = swept_night(tree, six_expired_users())
    changed = change(tree.users())
    tree.write_users(changed)
    checked = restore(tree, plan, "--check")
    assert tree.users() == changed
    restored = restore(tree, plan)
    assert restored.returncode == 4, restored
    assert lines(restored.stderr) == [f"qalsweep-restore: {at(record)} left alone: {reason}"
                                      for record, reason in sorted(left.items())]
    put_back = [record for record in range(1, SIX + 1) if record not in left]
    assert lines(restored.stdout) == [
        f'{at(record)} (level 10, expiry "01/01/20"): lock 1 -> 0, delete 1 -> 0'
        for record in put_back] + [counts_line(len(put_back), SIX, left=len(left))]
    # The records left alone keep what they hold since; every other byte is as before the night.
    whole = len(changed) // RECORD_SIZE
    assert tree.users() == b"".join(
        record_of(changed if index + 1 in left else before, index) for index in range(whole)
    ) + changed[whole * RECORD_SIZE:]
    # --check said the same, and wrote nothing.
    assert (checked.returncode, checked.stderr) == (4, restored.stderr)
    assert lines(checked.stdout) == lines(restored.stdout)[:-1] + [
        counts_line(len(put_back), SIX, left=len(left), check=True)]


# A record whose words were put back in part (as by a restore killed between its two writes, or a
# sysop who unlocked the user) has the rest put back; one put back whole is as before.
@pytest.mark.parametrize("since, shown, already", [
    (word(0) + word(1), "lock 0, delete 1 -> 0", 0),
    (word(1) + word(0), "lock 1 -> 0, delete 0", 0),
    (word(0) + word(0), "lock 0, delete 0 as before the night", 1),
])
def test_words_put_back_in_part_are_finished(tree, since, shown, already):
    before, plan = swept_night(tree, six_expired_users())
    tree.write_users(with_bytes(tree.users(), 1, LOCK_OFFSET, since))
    restored, writes = user_file_writes(tree, plan)
    assert (restored.returncode, restored.stderr) == (0, b""), restored
    assert tree.users() == before
    assert lines(restored.stdout)[1] == f'{at(2)} (level 10, expiry "01/01/20"): {shown}'
    assert lines(restored.stdout)[-1] == counts_line(SIX - already, SIX, already=already)
    assert len(writes) == 2 * SIX - 1 - already


# Refused whole: a plan that cannot be read whole, or that is not this board's, or that holds a
# value out of range. Nothing is opened for writing: the user file is not even opened.

def edited(change):
    def edit(document, tree):
        plan = json.loads(document)
        change(plan)
        return json.dumps(plan).encode()
    return edit


def first_row(change):
    return edited(lambda plan: change(plan["rows"][0]))


def of_another_board(document, tree):
    """The same board's plan, taken in another directory: another host path."""
    other = Tree(tree.root / "other")
    other.root.mkdir()
    (other.root / "QALSWEEP.CFG").write_bytes((tree.root / "QALSWEEP.CFG").read_bytes())
    other.write_users(tree.users())
    return keep_plan(other).read_bytes()


def csv_listing(document, tree):
    return run_tool(tree, REPORT, "--changes", "--csv").stdout


def cut_short(document, tree):
    return document[:len(document) // 2]


REFUSED = [
    pytest.param(cut_short, "not a whole JSON document: it is cut short after its {half} bytes",
                 id="cut-short"),
    pytest.param(lambda document, tree: document[:document.index(b"\n],")],
                 "not a whole JSON document: it is cut short after its {rows} bytes",
                 id="cut-before-the-totals"),
    pytest.param(lambda document, tree: b"", "not a JSON document: the file is empty", id="empty"),
    pytest.param(csv_listing, "not JSON: at byte 1 of {csv}", id="csv-listing"),
    pytest.param(lambda document, tree: document + b"{}", "not JSON: at byte {after} of {more}",
                 id="two-documents"),
    pytest.param(lambda document, tree: b"[]", 'not a document of qalsweep-report --json: it is '
                 'no object of "settings", "rows" and "totals"', id="not-a-listing"),
    pytest.param(edited(lambda plan: plan.pop("totals")), 'not a document of qalsweep-report '
                 '--json: it is no object of "settings", "rows" and "totals"', id="no-totals"),
    pytest.param(of_another_board, "taken of the user file {board}/other/TRIBBS/MWORK/USERS.DAT, "
                 "not of this board's {board}/TRIBBS/MWORK/USERS.DAT", id="another-board"),
    pytest.param(edited(lambda plan: plan["settings"].pop("user_file_path_latin1")),
                 'settings: "user_file_path_latin1" is not a string', id="older-report"),
    pytest.param(edited(lambda plan: plan["settings"].update(taken="last night")),
                 'settings: "taken" is neither null nor a moment YYYY-MM-DDThh:mm:ss',
                 id="no-moment"),
    pytest.param(edited(lambda plan: plan["rows"][1].update(offset=512)),
                 "row 2: \"offset\" 512 is not record 2's offset 256", id="offset-not-the-records"),
    pytest.param(edited(lambda plan: plan["rows"][1].update(record=3)),
                 "row 2: \"offset\" 256 is not record 3's offset 512", id="record-not-the-offsets"),
    pytest.param(first_row(lambda row: row.update(record=0, offset=-256)),
                 'row 1: "record" is not a whole number from 1 to 36028797018963967',
                 id="record-0"),
    pytest.param(first_row(lambda row: row.update(record=7, offset=1536)),
                 "row 1: record 7 lies past the 6 records the plan was taken of",
                 id="record-past-the-plans-file"),
    pytest.param(first_row(lambda row: row.update(record=2 ** 64, offset=0)),
                 'row 1: "record" is not a whole number from 1 to 36028797018963967',
                 id="record-beyond-64-bits"),
    pytest.param(edited(lambda plan: plan["rows"].insert(2, plan["rows"][0])),
                 "rows 1 and 3 both name record 1", id="duplicated-row"),
    pytest.param(first_row(lambda row: row.update(level=40000)),
                 'row 1: "level" is not a whole number from -32768 to 32767', id="level-40000"),
    pytest.param(first_row(lambda row: row.update(lock=0.5)),
                 'row 1: "lock" is not a whole number from -32768 to 32767', id="word-not-whole"),
    pytest.param(first_row(lambda row: row.pop("delete")), 'row 1: "delete" is missing',
                 id="word-missing"),
    pytest.param(first_row(lambda row: row.update(expiry_latin1="01/01/2")),
                 'row 1: "expiry_latin1" does not hold the 8 bytes of an expiry text',
                 id="expiry-of-7-bytes"),
    pytest.param(first_row(lambda row: row.update(expiry_latin1="01/01/2\u0100")),
                 'row 1: "expiry_latin1" holds a character above U+00FF, which stands for no '
                 'byte', id="expiry-beyond-latin-1"),
    pytest.param(first_row(lambda row: row.update(new_lock=0)),
                 'row 1: "new_lock" is not 1, the word the night writes with its mode on',
                 id="new-word-not-the-modes"),
    pytest.param(first_row(lambda row: row.update(new_delete=7)),
                 'row 1: "new_delete" is not 1, the word the night writes with its mode on',
                 id="new-word-7"),
    pytest.param(first_row(lambda row: row.update(verdict="current")),
                 'row 1: "new_lock" is not null, as for a record the night does not write',
                 id="new-words-of-a-current-user"),
    pytest.param(first_row(lambda row: row.update(verdict="gone")),
                 'row 1: "verdict" is none of expired, current, exempt and stops',
                 id="unknown-verdict"),
]


def refusal_sizes(document, tree, refused):
    """The byte counts a refusal names, for the plan the table made."""
    return {"half": len(document) // 2, "rows": document.index(b"\n],"), "csv": len(refused),
            "after": len(document) + 1, "more": len(document) + 2, "board": tree.root}


@pytest.mark.parametrize("check", [(), ("--check",)], ids=["restore", "check"])
@pytest.mark.parametrize("spoil, reason", REFUSED)
def test_a_plan_that_is_not_whole_or_not_this_boards_is_refused(tree, spoil, reason, check):
    swept_night(tree, six_expired_users())
    document = (tree.root / "PLAN.JSON").read_bytes()
    refused = spoil(document, tree)
    (tree.root / "PLAN.JSON").write_bytes(refused)
    before = snapshot(tree.root)
    trace = tree.root.parent / (tree.root.name + ".trace")
    try:
        result = restore(tree, "PLAN.JSON", *check, prefix=[
            *STRACE, "-f", "-qq", "-o", str(trace), "-e", "trace=open,openat,openat2,creat"])
        opened = trace.read_text()
    finally:
        trace.unlink(missing_ok=True)
    assert (result.returncode, result.stdout) == (2, b""), result
    assert lines(result.stderr) == [
        "qalsweep-restore: refused the plan PLAN.JSON: "
        + reason.format(**refusal_sizes(document, tree, refused)) + "; nothing was written"]
    assert snapshot(tree.root) == before
    assert str(tree.users_path) not in opened


# The sweep's locks: any lock another program holds, of either kind, shared or not, refuses the
# restore's exclusive ones, and --check asks after them the same way.
LOCKS = [
    pytest.param(ofd_lock(fcntl.F_WRLCK), id="exclusive-open-file-lock"),
    pytest.param(ofd_lock(fcntl.F_RDLCK), id="shared-open-file-lock"),
    pytest.param(bsd_lock(fcntl.LOCK_EX), id="flock-x"),
    pytest.param(bsd_lock(fcntl.LOCK_SH), id="flock-s"),
]


@pytest.mark.parametrize("check", [(), ("--check",)], ids=["restore", "check"])
@pytest.mark.parametrize("take", LOCKS)
def test_a_lock_held_elsewhere_refuses_the_restore(tree, take, check):
    swept_night(tree, six_expired_users())
    before = snapshot(tree.root)
    descriptor = os.open(tree.users_path, os.O_RDWR)
    try:
        take(descriptor)
        result = restore(tree, "PLAN.JSON", *check)
    finally:
        os.close(descriptor)
    assert (result.returncode, result.stdout) == (70, b""), result
    assert result.stderr == b"Permission denied in module QALSW100 at address 1400:0038\n"
    assert snapshot(tree.root) == before


@needs_root()
@pytest.mark.parametrize("check", [(), ("--check",)], ids=["restore", "check"])
def test_a_user_file_this_account_may_not_write(tree, check):
    swept_night(tree, six_expired_users())
    tree.users_path.chmod(0o644)
    before = snapshot(tree.root)
    result = restore(tree, "PLAN.JSON", *check, user=NOBODY)
    assert (result.returncode, result.stdout) == (75, b""), result
    assert result.stderr == b"Path/File access error in module QALSW100 at address 1400:0050\n"
    assert snapshot(tree.root) == before


OPENED_FOR_WRITING = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|^(?:\d+ +)?creat\(")
WRITTEN = re.compile(r"^(?:\d+ +)?(write|pwrite64|ftruncate|truncate|rename\w*|unlink\w*)\((\d*)")


def test_check_never_opens_anything_for_writing(tree):
    before, plan = swept_night(tree, six_expired_users())
    tree.write_users(with_bytes(tree.users(), 3, LOCK_OFFSET, word(5)))
    swept = snapshot(tree.root)
    trace = tree.root.parent / (tree.root.name + ".trace")
    try:
        # On the host's clock: the preloaded clock opens files of its own.
        checked = restore(tree, plan, "--check", clock=None, prefix=[
            *STRACE, "-f", "-qq", "-o", str(trace), "-e",
            "trace=open,openat,openat2,creat,pwrite64,write,ftruncate,truncate,rename,renameat,"
            "renameat2,unlink,unlinkat"])
        calls = trace.read_text().splitlines()
    finally:
        trace.unlink(missing_ok=True)
    assert checked.returncode == 4, checked
    assert snapshot(tree.root) == swept
    assert [call for call in calls if OPENED_FOR_WRITING.search(call)] == []
    # Every write went to standard output or standard error; nothing was cut, moved or removed.
    written = [WRITTEN.match(call) for call in calls]
    assert {(match.group(1), match.group(2)) for match in written if match} == \
        {("write", "1"), ("write", "2")}


# Killed between two records, or between the two words of one: a second restore finishes it. Run
# on the host's clock, as a killed process leaves the preloaded clock's shared memory behind.
@pytest.mark.parametrize("held, done", [(3, [(0, 0), (1, 1), (1, 1)]),
                                        (2, [(0, 1), (1, 1), (1, 1)])],
                         ids=["between-two-records", "between-two-words"])
def test_a_restore_killed_midway_is_finished_by_the_next(tree, held, done):
    before, plan = swept_night(tree, six_expired_users()[:3])
    command = tree.command(clock=None, prefix=hold(Call("pwrite64", held, 0, "", 0, None, 0),
                                                   60_000_000),
                           program=RESTORE, arguments=[str(plan)])
    process = subprocess.Popen(command, cwd=tree.root, env=tree.environment(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while [words(tree.users(), index) for index in range(3)] != done:
            assert process.poll() is None and time.monotonic() < deadline, process.poll()
            time.sleep(0.01)
    finally:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate(timeout=60)
    assert [words(tree.users(), index) for index in range(3)] == done
    again = restore(tree, plan)
    assert (again.returncode, again.stderr) == (0, b""), again
    assert tree.users() == before
    first = "lock 0, delete 1 -> 0" if held == 2 else "lock 0, delete 0 as before the night"
    assert lines(again.stdout)[0] == f'{at(1)} (level 10, expiry "01/01/20"): {first}'
    assert lines(again.stdout)[-1] == counts_line(3 - (held == 3), 3, already=int(held == 3))


@needs_root()
@pytest.mark.large
def test_a_power_cut_after_the_restore_keeps_every_word_put_back(tree):
    with board_on_a_disk(tree) as board:
        before, plan = swept_night(board, six_expired_users() * 50)
        subprocess.run(["sync", "-f", str(board.root)], check=True)
        restored = restore(board, plan)
    assert restored.returncode == 0, restored
    with after_the_power_cut(tree) as after:
        assert after.users() == before


# A board under a DOS emulator: the plan names the DOS path too, and a plan of the same host file
# reached by another drive is another board's.
def test_a_board_on_a_mapped_drive(tree):
    dosemu = tree.root / "home" / ".dosemu"
    board = Tree(dosemu / "drive_c" / "TRIBBS")
    board.users_path = board.root / "MWORK" / "USERS.DAT"
    (board.root / "dosdevices").mkdir(parents=True)
    (board.root / "dosdevices" / "c:").symlink_to(dosemu / "drive_c")
    (board.root / "dosdevices" / "d:").symlink_to(dosemu / "drive_c")
    before, plan = swept_night(board, six_expired_users(), bbs="C:\\TRIBBS", log="NO")
    settings = json.loads(plan.read_bytes())["settings"]
    assert settings["user_file_dos_latin1"] == "C:\\TRIBBS\\MWORK\\USERS.DAT"
    swept = board.users()
    board.write_config(bbs="D:\\TRIBBS", log="NO")
    refused = restore(board, plan)
    assert refused.returncode == 2 and board.users() == swept
    assert lines(refused.stderr) == [
        "qalsweep-restore: refused the plan " + str(plan) + ": taken of the user file "
        "C:\\TRIBBS\\MWORK\\USERS.DAT at " + str(board.root / "dosdevices/c:/TRIBBS/MWORK/USERS.DAT")
        + ", not of this board's D:\\TRIBBS\\MWORK\\USERS.DAT at "
        + str(board.root / "dosdevices/d:/TRIBBS/MWORK/USERS.DAT") + "; nothing was written"]
    board.write_config(bbs="C:\\TRIBBS", log="NO")
    restored = restore(board, plan)
    assert restored.returncode == 0, restored
    assert board.users() == before


@pytest.mark.parametrize("arrange, status, text", [
    (lambda tree: (tree.root / "PLAN.JSON").unlink(), 53, "File not found"),
    (lambda tree: ((tree.root / "PLAN.JSON").unlink(), (tree.root / "PLAN.JSON").mkdir()), 75,
     "Path/File access error"),
    (lambda tree: (tree.root / "QALSWEEP.CFG").unlink(), 53, "File not found"),
    (lambda tree: tree.users_path.unlink(), 53, "File not found"),
    (lambda tree: (tree.root / "TRIBBS" / "MWORK").rename(tree.root / "TRIBBS" / "OLD"), 76,
     "Path not found"),
])
@pytest.mark.parametrize("check", [(), ("--check",)], ids=["restore", "check"])
def test_file_failures_are_the_runs_own(tree, arrange, status, text, check):
    swept_night(tree, six_expired_users())
    arrange(tree)
    before = snapshot(tree.root)
    result = restore(tree, "PLAN.JSON", *check)
    assert (result.returncode, result.stdout) == (status, b""), result
    assert re.fullmatch(rf"{text} in module QALSW100 at address [0-9A-F]{{4}}:[0-9A-F]{{4}}\n",
                        result.stderr.decode()), result
    # A missing user file is not created.
    assert snapshot(tree.root) == before


@pytest.mark.parametrize("arguments, message", [
    ([], "needs the plan to put back, as in 'qalsweep-restore PLAN'"),
    (["--check"], "needs the plan to put back, as in 'qalsweep-restore PLAN'"),
    (["--bogus", "PLAN.JSON"], "unknown argument '--bogus'"),
    (["PLAN.JSON", "OTHER.JSON"], "takes one plan, not also 'OTHER.JSON'"),
    (["--check", "--check", "PLAN.JSON"], "takes each option once, not again '--check'"),
    (["--help", "PLAN.JSON"], "--help is answered only alone, not beside 'PLAN.JSON'"),
    (["PLAN.JSON", "--version"], "--version is answered only alone, not beside 'PLAN.JSON'"),
    (["--", "PLAN.JSON", "--check"], "takes one plan, not also '--check'"),
])
def test_usage_errors(tree, arguments, message):
    swept_night(tree, six_expired_users())
    before = snapshot(tree.root)
    completed = run_tool(tree, RESTORE, *arguments)
    assert (completed.returncode, completed.stdout) == (2, b"")
    assert completed.stderr.decode() == \
        f"qalsweep-restore: {message}; try 'qalsweep-restore --help'\n"
    assert snapshot(tree.root) == before


def test_a_plan_named_after_the_options_end(tree):
    before, plan = swept_night(tree, six_expired_users())
    plan.rename(tree.root / "--check")
    restored = run_tool(tree, RESTORE, "--", "--check")
    assert restored.returncode == 0 and tree.users() == before


@pytest.mark.parametrize("argument, start", [
    ("--help", "Usage: qalsweep-restore [--check] [--] PLAN\n"),
    ("-h", "Usage: qalsweep-restore [--check] [--] PLAN\n"),
    ("--version", f"qalsweep-restore {VERSION}\n"),
])
def test_help_and_version_read_nothing(tree, argument, start):
    completed = run_tool(tree, RESTORE, argument)
    assert (completed.returncode, completed.stderr) == (0, b"")
    assert completed.stdout.decode().startswith(start)
    with open("/dev/full", "wb") as full:
        refused = subprocess.run([RESTORE, argument], stdout=full, stderr=subprocess.PIPE)
    assert refused.returncode == 1 and refused.stderr == b""


# The nightly examples, run in a shell as written: one plan a night, named by its moment, a night
# that does not end 0 marked with its status, and the 30 newest kept.
BINDIR = Path(RESTORE).resolve().parent
CONTRIB = HERE.parents[1] / "contrib"
# Thirty-one earlier nights, a refused one among them, oldest first.
EARLIER = ([f"2026-02-{day:02d}T041502.json" for day in range(1, 29)]
           + ["2026-03-01T041502.failed-3.json", "2026-03-02T041502.json",
              "2026-03-03T041502.json"])


def configured(name):
    return (CONTRIB / name).read_text().replace("@QALSWEEP_BINDIR@", str(BINDIR))


def nightly_board(tree, expired):
    """A hundred users, the first ones expired: ten are as many as the examples' preflight lets
    through."""
    tree.write_config(level=10, grace=0, delete="NO", lock="YES", log="NO")
    tree.write_users([user_record(EXPIRED)] * expired + [user_record(NEVER)] * (100 - expired))
    return tree.users()


def at_night(tree, scratch, moment, extra=None):
    """The environment of a night at that moment: date names it, and logger notes nothing. The
    clock itself is not faked, whose preloaded library each shell's exec would leave behind in
    /dev/shm; the board's dates hold on any day."""
    stubs = scratch.parent / "bin"
    stubs.mkdir(exist_ok=True)
    (stubs / "date").write_text(f'#!/bin/sh\nexec /bin/date -d "{moment}" "$@"\n')
    (stubs / "logger").write_text("#!/bin/sh\n")
    for stub in stubs.iterdir():
        stub.chmod(0o755)
    return {**tree.environment(), "PATH": f"{stubs}:/usr/bin:/bin", **(extra or {})}


def cron_night(tree, plans, scratch, moment):
    line = configured("qalsweep.cron").splitlines()[-1].split(maxsplit=6)[6]
    command = line.replace("/srv/tribbs", str(tree.root)).replace("/var/lib/qalsweep", str(plans))
    environment = at_night(tree, scratch, moment, {"TMPDIR": str(scratch)})
    return subprocess.run(["/bin/sh", "-c", command], env=environment, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120)


def service_night(tree, plans, scratch, moment, service):
    """The service's three commands as systemd runs them: the plan, the night, and after it the
    marking, with the results systemd hands that one."""
    unit = scratch.parent / service
    unit.write_text(configured(service))
    environment = at_night(tree, scratch, moment, {"STATE_DIRECTORY": str(plans)})
    def run(setting, extra=None):
        command = [part.replace("/tmp/qalsweep.out", str(scratch / "qalsweep.out"))
                   for part in exec_start(unit, setting)]
        return subprocess.run(command, cwd=tree.root, env={**environment, **(extra or {})},
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    status = run("ExecStartPre").returncode
    ended = {}
    if status == 0:
        status = run("ExecStart").returncode
        ended = {"EXIT_CODE": "exited", "EXIT_STATUS": str(status)}
    result = "success" if status == 0 else "exit-code"
    assert run("ExecStopPost", {"SERVICE_RESULT": result, **ended}).returncode == 0
    return status


def cron(tree, plans, scratch, moment):
    """A cron night's status, as the line mails it: nothing after a good night."""
    night = cron_night(tree, plans, scratch, moment)
    assert (night.returncode, night.stderr) == (0, ""), night
    if night.stdout == "":
        return 0
    mailed = re.match(r"nightly sweep in \S+ ended with exit status (\d+):\n", night.stdout)
    assert mailed, night.stdout
    return int(mailed.group(1))


def service(*night):
    return service_night(*night, "qalsweep.service")


def template(*night):
    return service_night(*night, "qalsweep@.service")


NIGHTS = [pytest.param(cron, id="cron"), pytest.param(service, id="service"),
          pytest.param(template, id="template")]


@pytest.mark.parametrize("night", NIGHTS)
def test_the_nightly_examples_keep_a_plan_a_night_and_the_30_newest(tree, tmp_path, night):
    before = nightly_board(tree, expired=10)
    plans, scratch = tmp_path / "plans", tmp_path / "tmp"
    plans.mkdir()
    scratch.mkdir()
    for name in EARLIER:
        (plans / name).write_text("{}")
    assert night(tree, plans, scratch, "2026-03-14 04:15:02") == 0
    tonight = "2026-03-14T041502.json"
    assert sorted(path.name for path in plans.iterdir()) == EARLIER[2:] + [tonight]
    plan = json.loads((plans / tonight).read_bytes())
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", plan["settings"]["taken"])
    assert len(plan["rows"]) == 10
    assert tree.users() != before
    # The night's plan takes it back.
    restored = restore(tree, plans / tonight)
    assert restored.returncode == 0 and tree.users() == before
    # A second night, two more expired users than the preflight lets through: refused, its plan
    # kept and marked, the oldest dropped; restoring it finds every record as before.
    tree.write_users(tree.users()[:10 * RECORD_SIZE] + user_record(EXPIRED) * 2
                     + tree.users()[12 * RECORD_SIZE:])
    refused_board = tree.users()
    assert night(tree, plans, scratch, "2026-03-15 04:15:02") == 3
    refused = "2026-03-15T041502.failed-3.json"
    assert sorted(path.name for path in plans.iterdir()) == EARLIER[3:] + [tonight, refused]
    assert tree.users() == refused_board
    again = restore(tree, plans / refused)
    assert (again.returncode, tree.users()) == (0, refused_board)
    assert lines(again.stdout)[-1].startswith(
        "qalsweep-restore: 0 of 12 records put back, 12 already as before, 0 left alone; ")


@pytest.mark.parametrize("night, kept", [
    pytest.param(cron, "2026-03-14T041502.failed-53.json", id="cron"),
    pytest.param(service, "2026-03-14T041502.failed.json", id="service"),
])
def test_a_night_whose_plan_fails_is_not_swept(tree, tmp_path, night, kept):
    """Without QALSWEEP.CFG the plan fails first: the night ends with its status, its empty plan
    kept marked."""
    nightly_board(tree, expired=10)
    (tree.root / "QALSWEEP.CFG").unlink()
    plans, scratch = tmp_path / "plans", tmp_path / "tmp"
    plans.mkdir()
    scratch.mkdir()
    assert night(tree, plans, scratch, "2026-03-14 04:15:02") == 53
    assert [path.name for path in plans.iterdir()] == [kept]
    assert (plans / kept).read_bytes() == b""


def test_a_cron_night_without_its_plan_directory_is_not_swept(tree, tmp_path):
    before = nightly_board(tree, expired=10)
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    night = cron_night(tree, tmp_path / "missing", scratch, "2026-03-14 04:15:02")
    assert night.returncode == 0 and night.stderr == ""
    assert re.fullmatch(r"nightly sweep in \S+ ended with exit status 2:\n/bin/sh: \d+: cannot "
                        r"create \S+/missing/2026-03-14T041502\.json: Directory nonexistent\n",
                        night.stdout), night.stdout
    assert tree.users() == before
