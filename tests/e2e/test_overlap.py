"""Runs that overlap: a second sweep, the report tool or any program that locks the user file
finds it held and stops at once; runs that start together keep every log entry whole, also
when two boards log to one file; and a user file cut short under a running sweep is never grown
back."""

import csv
import fcntl
import io
import json
import os
import select
import shutil
import struct
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from contextlib import ExitStack, contextmanager
from pathlib import Path
from random import Random

import pytest

from conftest import (DELETE_OFFSET, ERROR_NUMBERS, EXPIRY_OFFSET, LOCK_OFFSET, PROGRAM,
                      RECORD_SIZE, SEED, Call, Result, Tree, assert_failure, assert_report,
                      entries, hold_until_released, log_entry, release, scratch_directory,
                      snapshot, user_record, users_call, with_words, words)

REPORT = os.environ.get("QALSWEEP_REPORT") or str(Path(PROGRAM).with_name("qalsweep-report"))
OLD_LOG = log_entry(b"03-13-2026")
FRAME = b"Checking Record Number"
RECORDS = 200
HELD_AT = 100   # the record whose expiry read the held sweep waits before
REFUSED = ERROR_NUMBERS["Permission denied"]
USERS = "TRIBBS/MWORK/USERS.DAT"


def records(count=RECORDS):
    return [user_record(b"01/01/26", fill=bytes([index % 251])) for index in range(count)]


def swept(records_, upto=None):
    """The user file once the records before upto are marked."""
    return with_words(b"".join(records_), range(len(records_[:upto])))


def lay_out(tree, count=RECORDS, users=None, **config):
    """The board with count records of users, or the users given, and the configuration's items
    as given."""
    tree.write_config(**config)
    tree.write_users(records(count) if users is None else users)
    tree.log_path.write_bytes(OLD_LOG)


def report_command(tree, prefix=()):
    """The report tool in the program's place, under the same clock."""
    command = tree.command(prefix=prefix)
    at = command.index(PROGRAM)
    return command[:at] + [REPORT] + command[at + 1:]


def run(tree, command):
    completed = subprocess.run(command, cwd=tree.root, env=tree.environment(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
    assert b"Sanitizer" not in completed.stderr, completed.stderr.decode(errors="replace")
    return completed


def assert_refused(completed):
    """"Permission denied" before the frame is drawn; the report tool gives the line on standard
    error, ended by a line feed, before any row."""
    assert completed.returncode == REFUSED, (completed.stdout, completed.stderr)
    if completed.stderr:
        assert completed.stderr.endswith(b"\n") and completed.stderr.count(b"\n") == 1
        assert_report(Result.of(completed, b"\r\n" + completed.stderr[:-1] + b"\r\n"),
                      "Permission denied")
        assert completed.stdout == b""
    else:
        assert_report(Result.of(completed), "Permission denied")
    assert FRAME not in completed.stdout


# The x86-64 numbers of the calls a sweep is held in, as /proc/PID/syscall gives them.
CALL_NUMBERS = {"pread64": 17, "pwrite64": 18}


def stands_in(tracer, name, offset):
    """Whether a program traced by that tracer stands in the positioned call of that name at
    that offset: the call's number and its fourth argument, the offset."""
    pending = [tracer]
    while pending:
        pid = pending.pop()
        try:
            fields = Path(f"/proc/{pid}/syscall").read_text().split()
            pending += map(int, Path(f"/proc/{pid}/task/{pid}/children").read_text().split())
        except OSError:
            continue
        if fields[0] == str(CALL_NUMBERS[name]) and int(fields[4], 16) == offset:
            return True
    return False


# How long a held run may take to reach its hold.
HOLD_REACHED_WITHIN = 60


def assert_on_its_way(sweep, deadline, waited_for):
    """The sweep is on its way to its hold: still running, within the time it has to get there.
    Otherwise what the test waited for, and how the sweep ended."""
    if sweep.poll() is None and time.monotonic() < deadline:
        return
    ended = (f"it ended with status {sweep.returncode}: {sweep.stdout.read()[-300:]!r}, "
             f"{sweep.stderr.read()[-300:]!r}" if sweep.poll() is not None
             else f"it was still running after {HOLD_REACHED_WITHIN} s")
    raise AssertionError(f"{waited_for()}; {ended}")


@contextmanager
def held_sweep(tree, held=HELD_AT, count=RECORDS, call_name="pread64", field=EXPIRY_OFFSET,
               users=None, marked=(1, 1), **config):
    """A sweep of count records (or of the users given, with the configuration's items given)
    held before its call of that name at a field of record held (its expiry read, unless told),
    once every record before it is marked, with the words marked, until the context's body is
    done; the context ends when the sweep has."""
    lay_out(tree, count, users, **config)
    offset = held * RECORD_SIZE + field
    call = users_call(tree, call_name, offset)
    lay_out(tree, count, users, **config)
    sweep = subprocess.Popen(tree.command(prefix=hold_until_released(call)), cwd=tree.root,
                             env=tree.environment(), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    def before_the_hold():
        users_now = tree.users()
        if users_now is None or len(users_now) < held * RECORD_SIZE:
            return f"the user file is {None if users_now is None else len(users_now)} bytes"
        return words(users_now, held - 1)

    try:
        deadline = time.monotonic() + HOLD_REACHED_WITHIN
        while before_the_hold() != marked:
            assert_on_its_way(sweep, deadline, lambda: (
                f"the words of record {held - 1} (from 0) are {before_the_hold()}, where the "
                f"hold waits for {marked}"))
            time.sleep(0.01)
        # The marked record only says the held call is near: a file changed before the program
        # stands in it would meet the reads before it instead.
        while not stands_in(sweep.pid, call_name, offset):
            assert_on_its_way(sweep, deadline, lambda: (
                f"record {held - 1} (from 0) is marked, but the sweep never stood in its "
                f"{call_name} at offset {offset}, where it was to be held"))
            time.sleep(0.005)
        yield sweep
    finally:
        release(sweep)
        sweep.output, sweep.errors = sweep.communicate(timeout=120)


def test_a_second_sweep_and_the_report_refuse_a_held_user_file(tree):
    with held_sweep(tree) as first:
        before = snapshot(tree.root)
        second = run(tree, tree.command())
        listing = run(tree, report_command(tree))
        # Neither waited for the held sweep, which has written nothing meanwhile.
        assert first.poll() is None
        assert snapshot(tree.root) == before
    assert_refused(second)
    assert_refused(listing)
    assert first.returncode == 0, (first.output[-300:], first.errors)
    assert tree.users() == swept(records())
    assert entries(tree.log(), OLD_LOG) == [(RECORDS, RECORDS)]


def lock_taken(path):
    """Whether an open-file lock is held on the file: its device and inode, as the kernel's
    table names them, since a file of another test on another file system may share the
    inode number."""
    status = os.stat(path)
    device = f"{os.major(status.st_dev):02x}:{os.minor(status.st_dev):02x}:{status.st_ino}"
    return any(fields[1] == "OFDLCK" and fields[5] == device
               for fields in (line.split() for line in Path("/proc/locks").read_text()
                              .splitlines()))


def test_a_sweep_refuses_a_user_file_the_report_reads(tree):
    lay_out(tree)
    before = snapshot(tree.root)
    # The report reads each record in one call: its hundredth read lies well inside the file.
    held = hold_until_released(Call("pread64", 100, 0, "", 0, None, 0))
    listing = subprocess.Popen(report_command(tree, held), cwd=tree.root,
                               env=tree.environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + HOLD_REACHED_WITHIN
        while not lock_taken(tree.users_path):
            assert listing.poll() is None and time.monotonic() < deadline, \
                f"the report never locked the user file: status {listing.poll()}"
            time.sleep(0.01)
        sweep = run(tree, tree.command())
        assert listing.poll() is None
    finally:
        release(listing)
        listed, errors = listing.communicate(timeout=120)
    assert_refused(sweep)
    assert listing.returncode == 0, errors
    assert listed.decode("ascii").splitlines()[-2:] == [
        f"Run log totals: deleted {RECORDS}, locked out {RECORDS}; {RECORDS} change tonight",
        f"Records checked {RECORDS} of {RECORDS}"]
    assert snapshot(tree.root) == before


def ofd_lock(kind):
    """A lock of the whole file on its own open file description, as the sweep takes one."""
    def take(descriptor):
        fcntl.fcntl(descriptor, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", kind, os.SEEK_SET,
                                                                0, 0, 0))
    return take


def process_lock(length=0, start=0):
    """A classic record lock of this process, over the whole file or a part of it."""
    def take(descriptor):
        fcntl.lockf(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB, length, start)
    return take


def bsd_lock(kind):
    """A BSD lock of the whole file, as flock(1) takes one."""
    def take(descriptor):
        fcntl.flock(descriptor, kind | fcntl.LOCK_NB)
    return take


# (lock, how it is taken, whether the report tool may still read beside it)
LOCKS = [
    ("exclusive open-file lock", ofd_lock(fcntl.F_WRLCK), False),
    ("shared open-file lock", ofd_lock(fcntl.F_RDLCK), True),
    ("exclusive BSD lock, as flock -x", bsd_lock(fcntl.LOCK_EX), False),
    ("shared BSD lock, as flock -s", bsd_lock(fcntl.LOCK_SH), True),
    ("exclusive record lock", process_lock(), False),
    ("lock of one record", process_lock(RECORD_SIZE, 3 * RECORD_SIZE), False),
]


@pytest.mark.parametrize("take, shared", [row[1:] for row in LOCKS],
                         ids=[row[0] for row in LOCKS])
def test_a_lock_held_by_another_program_refuses_the_sweep(tree, take, shared):
    lay_out(tree)
    before = snapshot(tree.root)
    descriptor = os.open(tree.users_path, os.O_RDWR)
    try:
        take(descriptor)
        sweep = run(tree, tree.command())
        listing = run(tree, report_command(tree))
    finally:
        os.close(descriptor)
    assert_refused(sweep)
    if shared:
        assert listing.returncode == 0, listing
    else:
        assert_refused(listing)
    assert snapshot(tree.root) == before


def start_together(boards, commands):
    """The commands, each in its tree, held at one gate until every one has started."""
    gate, opener = os.pipe()
    try:
        started = [subprocess.Popen(["sh", "-c", 'read go && exec "$@" < /dev/null', "sh",
                                     *command], cwd=board.root, env=board.environment(),
                                    stdin=gate, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                   for board, command in zip(boards, commands)]
        os.write(opener, b"\n" * len(started))
    finally:
        os.close(gate)
        os.close(opener)
    return [(process, *process.communicate(timeout=120)) for process in started]


def test_twenty_pairs_of_sweeps_on_one_user_file(tree):
    count = 2000
    lay_out(tree, count)
    succeeded = 0
    for _ in range(20):
        pair = start_together([tree, tree], [tree.command(), tree.command()])
        statuses = sorted(process.returncode for process, _, _ in pair)
        assert statuses in ([0, 0], [0, REFUSED]), statuses
        for process, output, errors in pair:
            if process.returncode == REFUSED:
                assert_refused(subprocess.CompletedProcess([], REFUSED, output, errors))
        succeeded += statuses.count(0)
    assert entries(tree.log(), OLD_LOG) == [(count, count)] * succeeded
    assert tree.users() == swept(records(count))


@contextmanager
def fifo_reader(path):
    """A FIFO at path with one reader, which gathers every byte written to it until the context
    ends and hands them over as the context's value, a list of one item."""
    os.mkfifo(path)
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    # Opened for writing too, the FIFO never reads as ended between two boards' runs.
    keeper = os.open(path, os.O_WRONLY)
    received = [b""]
    done = threading.Event()

    def gather():
        while not done.is_set():
            select.select([reader], [], [], 0.05)
            try:
                received[0] += os.read(reader, 65536)
            except BlockingIOError:
                pass
    thread = threading.Thread(target=gather)
    thread.start()
    try:
        yield received
    finally:
        done.set()
        thread.join()
        while select.select([reader], [], [], 0)[0] and (chunk := os.read(reader, 65536)):
            received[0] += chunk
        os.close(keeper)
        os.close(reader)


# (the shared log, whether it is a FIFO, the number of pairs of runs)
SHARED_LOGS = [("a file", False, 60), ("a FIFO with one reader", True, 100)]


@pytest.mark.parametrize("fifo, pairs", [row[1:] for row in SHARED_LOGS],
                         ids=[row[0] for row in SHARED_LOGS])
def test_two_boards_logging_to_one_log_keep_every_entry(tree, fifo, pairs):
    shared = tree.root / "SHARED.LOG"
    boards = [Tree(tree.root / name) for name in ("A", "B")]
    for board, count in zip(boards, (30, 31)):
        board.root.mkdir()
        board.write_config(log="C:" + str(shared).replace("/", "\\"))
        board.write_users(records(count))
    with ExitStack() as stack:
        received = stack.enter_context(fifo_reader(shared)) if fifo else None
        for _ in range(pairs):
            pair = start_together(boards, [board.command() for board in boards])
            assert [process.returncode for process, _, _ in pair] == [0, 0], pair
    logged = entries(shared.read_bytes() if received is None else received[0])
    assert sorted(logged) == [(30, 30)] * pairs + [(31, 31)] * pairs
    for board, count in zip(boards, (30, 31)):
        assert board.users() == swept(records(count))


# (case, length the user file is cut to while the sweep is held before record HELD_AT)
CUTS = [
    ("to nothing", 0),
    ("at a record boundary", 60 * RECORD_SIZE),
    ("inside a record", 60 * RECORD_SIZE + 100),
    ("inside the expiry text of the next record", HELD_AT * RECORD_SIZE + 115),
    ("inside the level of the next record", HELD_AT * RECORD_SIZE + 134),
]


@pytest.mark.parametrize("length", [cut[1] for cut in CUTS], ids=[cut[0] for cut in CUTS])
def test_user_file_cut_short_under_the_sweep(tree, length):
    with held_sweep(tree) as sweep:
        os.truncate(tree.users_path, length)
        before = snapshot(tree.root)
    assert_failure(Result(sweep.returncode, sweep.output, errors=sweep.errors),
                   "Input past end of file")
    # Nothing is written for the record the cut reaches, and the file is never grown back.
    assert tree.users() == swept(records(), HELD_AT)[:length]
    assert snapshot(tree.root) == before
    assert tree.log() == OLD_LOG


# (lock another board's run or a sysop's script holds on the shared log, how it is taken)
LOG_LOCKS = [("open-file lock", ofd_lock(fcntl.F_WRLCK)),
             ("BSD lock, as flock -x", bsd_lock(fcntl.LOCK_EX))]


@pytest.mark.parametrize("take", [row[1] for row in LOG_LOCKS], ids=[row[0] for row in LOG_LOCKS])
def test_a_log_another_board_holds_for_seconds_is_waited_for(tree, take):
    """A run of another board holds the shared log for 3 s: the sweep waits for it, then
    appends its entry whole."""
    lay_out(tree)
    holder = os.open(tree.log_path, os.O_RDWR)
    sweep = None
    try:
        take(holder)
        sweep = subprocess.Popen(tree.command(), cwd=tree.root, env=tree.environment(),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        time.sleep(3)
        waiting = sweep.poll() is None
    finally:
        os.close(holder)  # the lock goes with the descriptor
        if sweep is not None:
            output, errors = sweep.communicate(timeout=60)
    result = Result(sweep.returncode, output, errors=errors)
    assert waiting, result
    assert result.status == 0, result
    assert entries(tree.log(), OLD_LOG) == [(RECORDS, RECORDS)]
    assert tree.users() == swept(records())


@pytest.mark.parametrize("take", [row[1] for row in LOG_LOCKS], ids=[row[0] for row in LOG_LOCKS])
def test_a_log_held_past_the_wait_is_permission_denied(tree, take):
    """A log held for longer than the 10 s a run waits: the sweep is complete and keeps its
    flags, and the log is left as it was."""
    lay_out(tree)
    holder = os.open(tree.log_path, os.O_RDWR)
    try:
        take(holder)
        before = snapshot(tree.root)
        completed = run(tree, tree.command())
        after = snapshot(tree.root)
    finally:
        os.close(holder)
    assert_failure(Result(completed.returncode, completed.stdout, errors=completed.stderr),
                   "Permission denied")
    expected = dict(before)
    expected[USERS] = before[USERS][:2] + (swept(records()),)
    assert after == expected


WRITES_HELD = 1000
WRITES_RECORDS = 2000

# (case, record whose lock-word write the sweep is held before, length the user file is cut to
# meanwhile, length it ends with): the writes grow the file again past the cut, and the run cuts
# that growth back to where the data ends. The zeros a cut leaves after a partial record stay;
# a write that landed just inside the cut goes with the one that grew the file after it.
CUTS_UNDER_WRITES = [
    ("to nothing", WRITES_HELD, 0, 0),
    ("to the held record", WRITES_HELD, WRITES_HELD * RECORD_SIZE, WRITES_HELD * RECORD_SIZE),
    ("at a record boundary blocks below", WRITES_HELD, 60 * RECORD_SIZE, 60 * RECORD_SIZE),
    ("inside a record blocks below", WRITES_HELD, 60 * RECORD_SIZE + 100, 61 * RECORD_SIZE),
    ("inside the held record", WRITES_HELD, WRITES_HELD * RECORD_SIZE + 100,
     WRITES_HELD * RECORD_SIZE + LOCK_OFFSET),
    ("between the held record's flag words", WRITES_HELD,
     WRITES_HELD * RECORD_SIZE + DELETE_OFFSET, WRITES_HELD * RECORD_SIZE + LOCK_OFFSET),
    ("to the last record, which no read follows", WRITES_RECORDS - 1,
     (WRITES_RECORDS - 1) * RECORD_SIZE, (WRITES_RECORDS - 1) * RECORD_SIZE),
]


@pytest.mark.parametrize("held, length, kept", [cut[1:] for cut in CUTS_UNDER_WRITES],
                         ids=[cut[0] for cut in CUTS_UNDER_WRITES])
def test_user_file_cut_between_a_records_reads_and_its_writes(tree, held, length, kept):
    with held_sweep(tree, held, WRITES_RECORDS, "pwrite64", LOCK_OFFSET) as sweep:
        os.truncate(tree.users_path, length)
        before = snapshot(tree.root)
    assert_failure(Result(sweep.returncode, sweep.output, errors=sweep.errors),
                   "Input past end of file")
    cut = swept(records(WRITES_RECORDS), held)[:min(length, kept)]
    assert tree.users() == cut + bytes(kept - len(cut))
    expected = dict(before)
    expected[USERS] = before[USERS][:2] + (tree.users(),)
    assert snapshot(tree.root) == expected
    assert tree.log() == OLD_LOG


ZERO_RECORDS = 10

# (case, record whose lock-word write the sweep is held before): the file is cut to WRITES_HELD
# records, the last ZERO_RECORDS of them real records of all zeros, which a sweep with both modes
# off leaves as they are. The growth is cut back, but never below the block it starts in, so the
# zero records below that block stay.
CUTS_OVER_ZERO_RECORDS = [
    ("in the write's own block", WRITES_HELD),
    ("blocks below, before a hole", WRITES_HELD + 100),
]


@pytest.mark.parametrize("held", [cut[1] for cut in CUTS_OVER_ZERO_RECORDS],
                         ids=[cut[0] for cut in CUTS_OVER_ZERO_RECORDS])
def test_a_cut_back_keeps_the_zero_records_below_its_block_and_the_report_flags_them(tree, held):
    users = records(WRITES_RECORDS)
    zeros = range(WRITES_HELD - ZERO_RECORDS, WRITES_HELD)
    for index in zeros:
        users[index] = bytes(RECORD_SIZE)
    length = WRITES_HELD * RECORD_SIZE
    with held_sweep(tree, held, WRITES_RECORDS, "pwrite64", LOCK_OFFSET, users, (0, 0),
                    delete="NO", lock="NO") as sweep:
        os.truncate(tree.users_path, length)
    assert_failure(Result(sweep.returncode, sweep.output, errors=sweep.errors),
                   "Input past end of file")
    # The cut lies inside a block, where the growth starts either way: the block the cut
    # zero-filled is the one the write lands in, or the one the hole starts after.
    block = os.stat(tree.users_path).st_blksize
    assert length % block != 0
    kept = length // block * block
    assert tree.users() == b"".join(users)[:kept]
    assert tree.log() == OLD_LOG
    remaining = [index + 1 for index in zeros if index * RECORD_SIZE < kept]
    assert remaining
    listing = run(tree, report_command(tree) + ["--csv"])
    assert listing.returncode == 0, listing
    rows = list(csv.DictReader(io.StringIO(listing.stdout.decode("ascii"), newline="")))
    assert [int(row["record"]) for row in rows if "zero" in row["flags"]] == remaining
    assert all(row["flags"] == "blank, zero" for row in rows if int(row["record"]) in remaining)
    table = run(tree, report_command(tree)).stdout.decode().splitlines()
    assert [int(line.split()[0]) for line in table if line.endswith("  blank, zero")] == remaining
    document = json.loads(run(tree, report_command(tree) + ["--json"]).stdout)
    assert [row["record"] for row in document["rows"] if "zero" in row["flags"]] == remaining


CUTTING_WORKERS = 5


@pytest.mark.large
def test_random_cuts_of_a_long_sweep_leave_no_record_past_the_cut(tree):
    """A sweep of 300,000 records cut to 1,000 once it has passed a random record: wherever the
    cut meets it, between records or between a record's reads and its writes, the file ends at
    the cut. A few trees at a time, each taking its share of the cuts one after another."""
    count, length = 300_000, 1000 * RECORD_SIZE
    random = Random(SEED)
    # The record passed lies in the first half, so that a busy machine still cuts the file
    # before the sweep has reached its end.
    passing = [(attempt, random.randrange(length // RECORD_SIZE, count // 2))
               for attempt in range(50)]

    lay_out(tree, count)
    before = snapshot(tree.root)
    expected = dict(before)
    expected[USERS] = before[USERS][:2] + (swept(records(length // RECORD_SIZE)),)

    def cut_each(share):
        scratch = scratch_directory(large=True)
        board = Tree(scratch / "B")
        shutil.copytree(tree.root, board.root)
        template, stream = scratch / "users", scratch / "stream"
        try:
            shutil.copyfile(board.users_path, template)
            for attempt, passed in share:
                shutil.copyfile(template, board.users_path)
                # The progress stream goes to a file: a pipe left unread would hold the sweep.
                with open(stream, "w+b") as output, open(board.users_path, "rb") as users:
                    sweep = subprocess.Popen(board.command(), cwd=board.root,
                                             env=board.environment(), stdin=subprocess.DEVNULL,
                                             stdout=output, stderr=subprocess.STDOUT)
                    while words(os.pread(users.fileno(), RECORD_SIZE, passed * RECORD_SIZE),
                                0) != (1, 1):
                        assert sweep.poll() is None, (
                            f"attempt {attempt} (seed {SEED}): the sweep ended before it passed "
                            f"record {passed}")
                        time.sleep(0.001)
                    os.truncate(board.users_path, length)
                    sweep.wait(timeout=120)
                assert_failure(Result(sweep.returncode, stream.read_bytes()),
                               "Input past end of file")
                assert snapshot(board.root) == expected, f"attempt {attempt} (seed {SEED})"
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    with ThreadPoolExecutor(CUTTING_WORKERS) as pool:
        list(pool.map(cut_each, [passing[at::CUTTING_WORKERS] for at in range(CUTTING_WORKERS)]))
