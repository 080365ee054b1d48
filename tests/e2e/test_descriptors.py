"""Standard handles as a scheduler leaves them: closed ones stand in for nothing and no file lands
on them, and standard output that is the run log itself keeps the stream ahead of the entry.
The closed-handle runs go without the fixed clock, whose preloaded library holds descriptors of
its own: their dates hold on any day."""

import os
import subprocess
from pathlib import Path

import pytest

from conftest import (ERROR_NUMBERS, PROGRAM, Result, assert_failure, entries, expiry_text,
                      log_entry, snapshot, traced_calls, user_record, with_words)

REPORT = os.environ.get("QALSWEEP_REPORT") or str(Path(PROGRAM).with_name("qalsweep-report"))
EXPIRED = b"01/01/20"
CURRENT = b"12/31/99"
OLD_LOG = log_entry(b"03-13-2026")


def many_users():
    """10,000 expired users among 1,000 current ones, each record with a fill of its own."""
    return [user_record(CURRENT if index % 11 == 5 else EXPIRED, fill=bytes([index % 251]))
            for index in range(11_000)]


def failing_at_two():
    """Record 2's expiry text stops the sweep with "Type mismatch"."""
    return [user_record(EXPIRED), user_record(b"%1/01/20"), user_record(EXPIRED),
            user_record(CURRENT)]


def swept(records, upto=None):
    """The user file once the expired records before upto are marked."""
    return with_words(b"".join(records), [index for index, record in enumerate(records[:upto])
                                          if expiry_text(record, 0) == EXPIRED])


def run_with(tree, redirect):
    """The program with the shell's redirections, on the real clock."""
    completed = subprocess.run(["sh", "-c", f'exec "$0" {redirect}', PROGRAM], cwd=tree.root,
                               env=tree.environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert b"Sanitizer" not in completed.stderr, completed.stderr.decode(errors="replace")
    assert b"runtime error" not in completed.stderr, completed.stderr.decode(errors="replace")
    return completed


def lay_out(tree, records):
    tree.write_config()
    tree.write_users(records)
    tree.log_path.write_bytes(OLD_LOG)


# The standard handles a scheduler may leave closed, as the shell closes them.
CLOSED = [">&-", ">&- 2>&-", "<&- >&-", "<&-", "2>&-", "<&- >&- 2>&-"]


@pytest.mark.parametrize("redirect", CLOSED)
def test_closed_handles_sweep_and_log_as_usual(tree, redirect):
    records = many_users()
    lay_out(tree, records)
    reference = run_with(tree, "")
    assert reference.returncode == 0, reference
    lay_out(tree, records)
    before = snapshot(tree.root)

    completed = run_with(tree, redirect)

    assert completed.returncode == 0
    # A closed standard output shows nothing; an open one shows the stream of a usual run.
    assert completed.stdout == (b"" if ">&-" in redirect.split() else reference.stdout)
    assert completed.stderr == b""
    assert tree.users() == swept(records)
    assert entries(tree.log(), OLD_LOG) == [(10_000, 10_000)]
    after = snapshot(tree.root)
    assert after.keys() == before.keys(), "files appeared or vanished"
    for path in after:
        if path not in ("TRIBBS/MWORK/USERS.DAT", "SWEEP.LOG"):
            assert after[path] == before[path], f"{path} changed"


@pytest.mark.parametrize("redirect", [">&-", ">&- 2>&-", "<&- >&-", "<&- 2>&-"])
def test_closed_handles_and_a_failure_at_record_two(tree, redirect):
    records = failing_at_two()
    lay_out(tree, records)
    before = snapshot(tree.root)

    completed = run_with(tree, redirect)

    if ">&-" in redirect.split():
        assert completed.returncode == ERROR_NUMBERS["Type mismatch"]
        assert completed.stdout == b""
    else:
        assert_failure(Result.of(completed), "Type mismatch")
    assert completed.stderr == b""
    expected = dict(before)
    kind, mode, _ = before["TRIBBS/MWORK/USERS.DAT"]
    expected["TRIBBS/MWORK/USERS.DAT"] = (kind, mode, swept(records, upto=1))
    assert snapshot(tree.root) == expected


def test_standard_output_that_is_the_log_holds_the_stream_then_the_entry(tree):
    """`qalsweep > SWEEP.LOG` with that file as the run log: the shell has cut it to nothing."""
    records = [user_record(EXPIRED), user_record(CURRENT)] * 150
    lay_out(tree, records)
    tree.log_path.unlink()
    reference = tree.run()
    assert reference.status == 0, reference
    stream, entry = reference.output, reference.log
    lay_out(tree, records)

    with open(tree.log_path, "wb") as output:
        completed = subprocess.run(tree.command(), cwd=tree.root, env=tree.environment(),
                                   stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.PIPE, timeout=120)

    assert completed.returncode == 0, completed.stderr
    assert entries(entry) == [(150, 150)]
    assert tree.log() == stream + entry
    assert tree.users() == swept(records)


@pytest.mark.parametrize("program", [PROGRAM, REPORT], ids=["sweep", "report"])
@pytest.mark.parametrize("redirect", CLOSED)
def test_closed_handles_stand_open_for_writing_and_no_file_lands_on_them(tree, program, redirect):
    """Traced through a failure, which the sweep reports on standard output and the report tool
    on standard error: every read and write of a file of the tree goes through a descriptor
    above the three standard ones, and every write to standard output or error takes all its
    bytes."""
    lay_out(tree, failing_at_two())
    tree.write_config(bbs="NODIR")
    # The program named in the shell's place, which the command's own program then follows.
    result, calls = traced_calls(tree, clock=None,
                                 prefix=["sh", "-c", f'exec "$0" {redirect}', program])
    assert result.status == ERROR_NUMBERS["Path not found"], result
    on_files = [call for call in calls if call.path.startswith(str(tree.root))]
    assert on_files and all(call.descriptor > 2 for call in on_files), on_files
    standard = [call for call in calls if call.descriptor in (1, 2) and call.name == "write"]
    assert standard and all(call.result == call.count for call in standard), standard
