"""Files that are not what they are named for: a configuration or user file that is a FIFO, a
device, a socket or a directory; a run log that is a FIFO (with a reader, without one, or with
one that stopped reading), a block device or a socket; and a file-size limit below the end of
the user file. Each gives its report at once and touches
nothing it has no business with."""

import fcntl
import os
import socket
import subprocess
import time
from contextlib import ExitStack

import pytest

import test_overlap as overlap
from conftest import (LOCK_OFFSET, RECORD_SIZE, Result, assert_failure, log_entry, loop_device,
                      needs_root, snapshot, user_record, with_words)

USERS = "TRIBBS/MWORK/USERS.DAT"
OLD_LOG = log_entry(b"03-13-2026")
RECORDS = [user_record(b"01/01/26", fill=bytes([index])) for index in range(100)]
ORIGINAL = b"".join(RECORDS)
SWEPT = with_words(ORIGINAL, range(len(RECORDS)))
# Long enough for a blocked run to show, short enough for every run that ends at once.
PATIENCE = 20


def lay_out(tree):
    tree.write_config()
    tree.write_users(RECORDS)
    tree.log_path.write_bytes(OLD_LOG)


def run(tree, prefix=()):
    """The program's status and output; files that are not regular are left unread."""
    completed = subprocess.run(tree.command(prefix=prefix), cwd=tree.root,
                               env=tree.environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=PATIENCE)
    assert b"Sanitizer" not in completed.stderr, completed.stderr.decode(errors="replace")
    assert b"runtime error" not in completed.stderr, completed.stderr.decode(errors="replace")
    return completed


def replace(tree, path, make):
    target = tree.root / path
    if target.exists() or target.is_symlink():
        target.unlink()
    make(target)


def fifo(target):
    os.mkfifo(target)


def link_to(device):
    return lambda target: target.symlink_to(device)


def directory(target):
    target.mkdir()


def bound_socket(stack):
    def make(target):
        listener = stack.enter_context(socket.socket(socket.AF_UNIX, socket.SOCK_STREAM))
        listener.bind(str(target))
    return make


# (file, what stands in its place)
NOT_REGULAR = [
    ("QALSWEEP.CFG", "fifo"), ("QALSWEEP.CFG", "link to /dev/zero"),
    ("QALSWEEP.CFG", "link to /dev/null"), ("QALSWEEP.CFG", "socket"),
    (USERS, "fifo"), (USERS, "link to /dev/zero"), (USERS, "link to /dev/null"),
    (USERS, "socket"), (USERS, "directory"),
]


def stand_in(stack, kind):
    return {"fifo": fifo, "directory": directory, "socket": bound_socket(stack),
            "link to /dev/zero": link_to("/dev/zero"),
            "link to /dev/null": link_to("/dev/null")}[kind]


@pytest.mark.parametrize("path, kind", NOT_REGULAR,
                         ids=[f"{path.split('/')[-1]} {kind}" for path, kind in NOT_REGULAR])
def test_configuration_and_user_file_must_be_regular_files(tree, path, kind):
    lay_out(tree)
    with ExitStack() as stack:
        replace(tree, path, stand_in(stack, kind))
        before = snapshot(tree.root)
        result = run(tree)
        assert snapshot(tree.root) == before
    assert_failure(Result.of(result), "Path/File access error")
    assert b"Checking Record Number" not in result.stdout


@needs_root()
def test_block_device_as_the_log_is_refused_and_left_alone(tree):
    image = tree.root.parent / (tree.root.name + ".img")
    known = bytes(range(256)) * 1024
    image.write_bytes(known)
    try:
        with loop_device(image) as device:
            lay_out(tree)
            tree.write_config(log=device)
            before = snapshot(tree.root)
            result = run(tree)
            with open(device, "rb") as disk:
                assert disk.read() == known
        assert image.read_bytes() == known
    finally:
        image.unlink()
    assert_failure(Result.of(result), "Path/File access error")
    # The sweep is complete when the log is opened.
    expected = dict(before)
    expected[USERS] = before[USERS][:2] + (SWEPT,)
    assert snapshot(tree.root) == expected


def test_socket_as_the_log_is_refused(tree):
    lay_out(tree)
    with ExitStack() as stack:
        replace(tree, "SWEEP.LOG", bound_socket(stack))
        before = snapshot(tree.root)
        result = run(tree)
        after = snapshot(tree.root)
    assert_failure(Result.of(result), "Path/File access error")
    expected = dict(before)
    expected[USERS] = before[USERS][:2] + (SWEPT,)
    assert after == expected


def test_fifo_as_the_log_with_a_reader_gets_the_whole_entry(tree):
    lay_out(tree)
    replace(tree, "SWEEP.LOG", fifo)
    # The reader is there before the run; what the run writes waits in the pipe for it.
    reader = os.open(tree.log_path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        result = run(tree)
        received = b""
        while chunk := os.read(reader, 65536):
            received += chunk
    finally:
        os.close(reader)
    assert result.returncode == 0, result
    assert received == log_entry(b"03-14-2026", deleted=100, locked=100)
    assert tree.users() == SWEPT


def test_fifo_as_the_log_without_a_reader_is_device_unavailable(tree):
    lay_out(tree)
    replace(tree, "SWEEP.LOG", fifo)
    before = snapshot(tree.root)
    result = run(tree)
    assert_failure(Result.of(result), "Device unavailable")
    expected = dict(before)
    expected[USERS] = before[USERS][:2] + (SWEPT,)
    assert snapshot(tree.root) == expected


# As long as a run waits for room in a FIFO log's pipe, and for a log another run holds.
LOG_WAIT = 10


def full_fifo(tree):
    """A FIFO as the log whose reader took nothing and stopped reading: its pipe is full. The
    reader's and the filler's descriptors, and the bytes that fill it."""
    replace(tree, "SWEEP.LOG", fifo)
    reader = os.open(tree.log_path, os.O_RDONLY | os.O_NONBLOCK)
    filler = os.open(tree.log_path, os.O_WRONLY | os.O_NONBLOCK)
    filled = 0
    try:
        while True:
            filled += os.write(filler, b"x" * 4096)
    except BlockingIOError:
        pass
    return reader, filler, b"x" * filled


def drained(reader):
    received = b""
    try:
        while chunk := os.read(reader, 65536):
            received += chunk
    except BlockingIOError:
        pass
    return received


def assert_unlocked(path):
    """No lock of either kind is left on the file: both can be taken at once."""
    descriptor = os.open(path, os.O_RDWR)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        overlap.ofd_lock(fcntl.F_WRLCK)(descriptor)
    finally:
        os.close(descriptor)


def test_fifo_as_the_log_whose_reader_stopped_reading_ends_the_run_after_the_wait(tree):
    """The pipe stays full: the run waits for room as long as for a held log, then fails as a
    FIFO whose reader has gone does, its sweep complete and USERS.DAT unlocked; not a byte of
    the entry went into the pipe."""
    lay_out(tree)
    reader, filler, filling = full_fifo(tree)
    try:
        before = snapshot(tree.root)
        started = time.monotonic()
        result = run(tree)
        took = time.monotonic() - started
        after = snapshot(tree.root)
        received = drained(reader)
    finally:
        os.close(filler)
        os.close(reader)
    assert_failure(Result.of(result), "Device I/O error")
    assert LOG_WAIT <= took < LOG_WAIT + 5, took
    assert received == filling
    expected = dict(before)
    expected[USERS] = before[USERS][:2] + (SWEPT,)
    assert after == expected
    assert_unlocked(tree.users_path)


def test_fifo_as_the_log_whose_reader_reads_again_within_the_wait_gets_the_whole_entry(tree):
    lay_out(tree)
    reader, filler, filling = full_fifo(tree)
    try:
        sweep = subprocess.Popen(tree.command(), cwd=tree.root, env=tree.environment(),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        time.sleep(3)
        waiting = sweep.poll() is None
        received = drained(reader)
        output, errors = sweep.communicate(timeout=PATIENCE)
        received += drained(reader)
    finally:
        os.close(filler)
        os.close(reader)
    assert waiting
    assert sweep.returncode == 0, (output[-300:], errors)
    assert received == filling + log_entry(b"03-14-2026", deleted=100, locked=100)
    assert tree.users() == SWEPT


# File-size limits at or inside the flag words of record 50 and past them.
LIMITS = [("at the lock word", 50 * RECORD_SIZE + LOCK_OFFSET),
          ("inside the lock word", 50 * RECORD_SIZE + LOCK_OFFSET + 1),
          ("at the delete word", 50 * RECORD_SIZE + LOCK_OFFSET + 2),
          ("past the flag words", 50 * RECORD_SIZE + 200)]


@pytest.mark.parametrize("limit", [row[1] for row in LIMITS], ids=[row[0] for row in LIMITS])
def test_file_size_limit_below_the_end_is_disk_full(tree, limit):
    lay_out(tree)
    before = snapshot(tree.root)
    result = run(tree, prefix=["prlimit", f"--fsize={limit}"])
    assert_failure(Result.of(result), "Disk full")
    # The flag writes go in file order: every byte below the limit is swept, none above it.
    expected = dict(before)
    expected[USERS] = before[USERS][:2] + (SWEPT[:limit] + ORIGINAL[limit:],)
    assert snapshot(tree.root) == expected
