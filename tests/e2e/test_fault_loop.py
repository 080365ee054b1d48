"""The fault loop: for a small run, every system call that reads or writes the user file or the log
is failed in turn, N = 1, 2, ... until the run completes untouched, once with an I/O error and
once with a real short write. After each run: the report and the status; the user file holds, for
every record, its old words or its new ones, exactly as far as the sweep had come; the log holds
its old bytes, followed by the whole new entry only when the run completed."""

import os
import shutil
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import (Call, EXPIRY_OFFSET, EXPIRY_READ, LEVEL_OFFSET, RECORD_SIZE, STRACE, Tree,
                      assert_failure, inject, log_entry, report, scratch_directory, snapshot,
                      traced_calls, traced_openings, user_record)

RECORDS = 200
OLD_ENTRY = log_entry(b"03-13-2026", notice=b"an earlier run")
# Longer than the user file, so that a file size limit can cut the log's write while every flag
# write, at lower offsets, still goes through.
OLD_LOG = OLD_ENTRY * (RECORDS * RECORD_SIZE // len(OLD_ENTRY) + 1)
WORKERS = max(2, os.cpu_count() or 2)


def records():
    """Every 7th user expired and at or below the ceiling; every 11th expired above it."""
    made = []
    for index in range(RECORDS):
        expired = index % 7 == 3 or index % 11 == 5
        level = 11 if index % 11 == 5 else 10
        expiry = b"01/01/26" if expired else b"12/31/99"
        made.append(user_record(expiry, level, fill=bytes([index % 251])))
    return b"".join(made)


ORIGINAL = records()


def lay_out(tree):
    tree.write_config(level=10, delete="YES", lock="YES")
    tree.write_users(ORIGINAL)
    tree.log_path.write_bytes(OLD_LOG)


@pytest.fixture(scope="module")
def baseline():
    """One traced run that completes: its calls on the two files, its user file and its entry."""
    root = scratch_directory()
    try:
        tree = Tree(root)
        lay_out(tree)
        result, calls = traced_calls(tree)
        assert result.status == 0, result
        users, log = str(tree.users_path), str(tree.log_path)
        on_files = [call for call in calls if call.path in (users, log)]
        for call in on_files:
            call.path = "users" if call.path == users else "log"
        assert result.log.startswith(OLD_LOG)
        return on_files, result.users, result.log[len(OLD_LOG):]
    finally:
        shutil.rmtree(root, ignore_errors=True)


def users_after(calls, swept, failing, partial=0):
    """The user file when the sweep stopped at the failing call: the flag writes before it made,
    and the first partial bytes of the failing one."""
    data = bytearray(ORIGINAL)
    for call in calls[:failing]:
        if call.path == "users" and call.name == "pwrite64":
            data[call.offset:call.offset + call.count] = swept[call.offset:call.offset + call.count]
    if partial:
        call = calls[failing]
        data[call.offset:call.offset + partial] = swept[call.offset:call.offset + partial]
    return bytes(data)


def run_all(cases):
    """Each case is (prefix, check); every run gets a tree of its own, several at a time."""
    def one(case):
        prefix, check = case
        root = scratch_directory()
        os.chmod(root, 0o755)
        try:
            tree = Tree(root)
            lay_out(tree)
            before = snapshot(tree.root)
            result = tree.run(prefix=prefix)
            check(result)
            after = snapshot(tree.root)
            for name in (tree.users_path, tree.log_path):
                relative = str(name.relative_to(tree.root))
                before.pop(relative), after.pop(relative)
            assert after == before, "files appeared, vanished or changed"
        finally:
            shutil.rmtree(root, ignore_errors=True)
    with ThreadPoolExecutor(WORKERS) as pool:
        list(pool.map(one, cases))


def expect(text, users, log):
    """The run's report (None for a run that completes), the user file and the log after it."""
    def check(result):
        if text is None:
            assert result.status == 0 and report("") not in result.output, result
        else:
            assert_failure(result, text)
        assert result.users == users
        assert result.log == log
    return check


def test_every_read_and_write_failing_with_an_io_error(baseline):
    calls, swept, entry = baseline
    cases = []
    for failing, call in enumerate(calls):
        users = users_after(calls, swept, failing)
        # A failed sweep leaves the log alone; a failed log step leaves what was already there.
        cases.append((inject(call, error="EIO"), expect("Device I/O error", users, OLD_LOG)))
    # A call number past the last read: the fault never fires and the run completes untouched.
    beyond = Call("pread64", max(call.index for call in calls) + 1000, 0, "", 0, None, 0)
    cases.append((inject(beyond, error="EIO"), expect(None, swept, OLD_LOG + entry)))
    run_all(cases)


def test_every_write_cut_short(baseline):
    calls, swept, entry = baseline
    cases = []
    for failing, call in enumerate(calls):
        if call.name != "pwrite64":
            continue
        if call.path == "users":
            # The file size limit lets the write's first byte through and no more.
            users = users_after(calls, swept, failing, partial=1)
            cases.append((["prlimit", f"--fsize={call.offset + 1}"],
                          expect("Disk full", users, OLD_LOG)))
            continue
        # What the log took of the entry is cut off again.
        for taken in sorted({1, call.count // 2, call.count - 1}):
            cases.append((["prlimit", f"--fsize={call.offset + taken}"],
                          expect("Disk full", swept, OLD_LOG)))
    assert any(call.path == "log" for call in calls)
    cases.append(([], expect(None, swept, OLD_LOG + entry)))
    run_all(cases)


def test_the_loop_sees_every_kind_of_call(baseline):
    """The loop is only as good as its baseline: the reads and writes of both files are in it."""
    calls, swept, entry = baseline
    kinds = {(call.path, call.name) for call in calls}
    assert {("users", "pread64"), ("users", "pwrite64"), ("log", "pwrite64")} <= kinds
    expired = sum(1 for index in range(RECORDS) if index % 7 == 3 and index % 11 != 5)
    writes = [call for call in calls if call.path == "users" and call.name == "pwrite64"]
    assert len(writes) == 2 * expired
    assert swept[writes[0].offset:writes[0].offset + 2] == b"\x01\x00"
    # Each record is read in two transfers, its expiry text's field and its level, in file order.
    reads = [(call.count, call.offset) for call in calls
             if call.path == "users" and call.name == "pread64"]
    assert reads == [(size, index * RECORD_SIZE + offset) for index in range(RECORDS)
                     for size, offset in ((EXPIRY_READ, EXPIRY_OFFSET), (2, LEVEL_OFFSET))]


# (row, the file, which of its openings is interrupted, whether the run makes the log)
OPENINGS = [
    ("configuration", "QALSWEEP.CFG", 1, False),
    ("user file", "TRIBBS/MWORK/USERS.DAT", 1, False),
    ("log", "SWEEP.LOG", 1, False),
    ("log's creation", "SWEEP.LOG", 2, True),
]


@pytest.mark.parametrize("path, nth, created", [row[1:] for row in OPENINGS],
                         ids=[row[0] for row in OPENINGS])
def test_an_opening_interrupted_by_a_signal_is_made_again(tree, path, nth, created):
    """The opening fails with EINTR, as when a signal comes while it waits: it is made again,
    and the run ends as it would have."""
    def run(prefix=()):
        lay_out(tree)
        if created:
            tree.log_path.unlink()
        return tree.run(prefix=prefix, frozen=True)

    reference = run()
    assert reference.status == 0, reference
    # Each file is opened by its last name below its directory, held open: the nth opening that
    # names the file is the one interrupted, counted among all the run's openings.
    lay_out(tree)
    if created:
        tree.log_path.unlink()
    target = tree.root / path
    named = [opening.index for opening in traced_openings(tree, frozen=True)
             if opening.name == target.name and opening.directory == str(target.parent)]
    assert len(named) >= nth, named
    trace = tree.root.parent / (tree.root.name + ".trace")
    try:
        result = run([*STRACE, "-f", "-qq", "-o", str(trace), "-e", "trace=openat",
                      "-e", f"inject=openat:error=EINTR:when={named[nth - 1]}"])
        interrupted = "EINTR (Interrupted system call) (INJECTED)" in trace.read_text()
    finally:
        trace.unlink(missing_ok=True)
    assert interrupted, "no opening was interrupted"
    assert (result.status, result.output, result.users, result.log) == (
        reference.status, reference.output, reference.users, reference.log), result
