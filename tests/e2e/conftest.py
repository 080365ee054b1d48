"""The helper behind every end-to-end table: it builds a temporary TriBBS tree (configuration,
user records, an optional log), runs the built program under a fixed clock and hands back its
status, its output and the files' bytes."""

import os
import re
import secrets
import select
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

import pytest

import leftovers
from prerequisites import FAKETIME_LIBRARY, missing_line

HERE = Path(__file__).resolve().parent
PROGRAM = os.environ.get("QALSWEEP") or str(HERE.parents[1] / "build" / "qalsweep")
DEFAULT_CLOCK = "2026-03-14 02:30:05"
NOBODY = 65534

# Where trees, terminals and every other scratch file go: the temporary directory TMPDIR names,
# as for any program. The few cases that write hundreds of megabytes put theirs on a tmpfs when
# TMPDIR is not set, as nothing of them needs a disk. Rows count on a tree's depth (names that
# climb above the root) and its length (a report's line of 80 columns holds a host path in
# full), and some mount a tmpfs of their own on /dev: the directory must lie directly below the
# root, outside /dev, with a short name, as /tmp does.
SCRATCH = Path(tempfile.gettempdir())
SCRATCH_NAME_LIMIT = 4
LARGE_SCRATCH_ROOM = 4 << 30


def scratch_refusal():
    """Why the trees cannot be made in the temporary directory, or None."""
    if len(SCRATCH.parts) == 2 and SCRATCH.name != "dev" and \
            len(SCRATCH.name) <= SCRATCH_NAME_LIMIT:
        return None
    return (f"the temporary directory {SCRATCH} (TMPDIR) cannot hold the test trees: it must lie "
            f"directly below / with a name of at most {SCRATCH_NAME_LIMIT} characters, outside "
            "/dev, as /tmp does; unset TMPDIR or name such a directory")


def large_scratch():
    if "TMPDIR" not in os.environ:
        try:
            shm = os.statvfs("/dev/shm")
            if os.access("/dev/shm", os.W_OK) and shm.f_bavail * shm.f_frsize > LARGE_SCRATCH_ROOM:
                return Path("/dev/shm")
        except OSError:
            pass
    return SCRATCH


def scratch_directory(prefix="qs", large=False):
    """A new scratch directory, named for this process (qsPID.RANDOM), so that what a run ended
    before its cleanup left behind is found by its name (see leftovers.py). The name is short,
    six random characters as mkdtemp(3) makes: a tree's full path names are limited to 129
    characters, and a report's line shows a host path in full only within 80 columns."""
    base = large_scratch() if large else SCRATCH
    while True:
        directory = base / f"{prefix}{os.getpid()}.{secrets.token_hex(3)}"
        try:
            directory.mkdir(mode=0o700)
            return directory
        except FileExistsError:
            continue


# Every case ends within its limit, and every one of a file within ctest's limit for the file
# (QALSWEEP_TIME_LIMIT, which tests/CMakeLists.txt passes on) less a margin for the cleanup
# after the last: a case that hangs fails with its own name, and its fixtures still undo what it
# made. A case that needs longer says so with @pytest.mark.limit(seconds). Its teardown has a
# limit of its own, so that it runs even after the case ran out of time.
CASE_LIMIT = 120
TEARDOWN_LIMIT = 30
FILE_LIMIT = float(os.environ.get("QALSWEEP_TIME_LIMIT") or 0)
FILE_MARGIN = 15
FILE_DEADLINE = time.monotonic() + FILE_LIMIT - FILE_MARGIN if FILE_LIMIT else None


class CaseTimeLimit(Exception):
    pass


def stop_this_runs_processes(stopped):
    """Until stopped is set, every process this run started is ended as soon as it is seen: a
    case past its limit may have threads of its own that would start more."""
    while True:
        leftovers.end_processes(leftovers.descendants(os.getpid()))
        if stopped.wait(0.05):
            return


@contextmanager
def time_limit(seconds, what, limit, grace=0):
    """The block, ended by CaseTimeLimit (which names what, and its limit) once seconds have
    passed, or the file's time but for its margin less grace; the processes it started then are
    ended with it."""
    why = f"its limit of {limit:g} s"
    left = None if FILE_DEADLINE is None else FILE_DEADLINE + grace - time.monotonic()
    if left is not None and left < seconds:
        seconds = max(left, 0.001)
        why = (f"the {FILE_LIMIT:g} s that ctest gives the whole file, less "
               f"{FILE_MARGIN - grace:g} s for what comes after")
    stopped, stopper = threading.Event(), None

    def expire(signum, frame):
        nonlocal stopper
        stopper = threading.Thread(target=stop_this_runs_processes, args=(stopped,))
        stopper.start()
        raise CaseTimeLimit(f"{what} was still running at the end of {why}")
    previous = signal.signal(signal.SIGALRM, expire)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        stopped.set()
        if stopper is not None:
            stopper.join()


def case_limit(item):
    marker = item.get_closest_marker("limit")
    return marker.args[0] if marker else CASE_LIMIT


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_setup(item):
    item.started = time.monotonic()
    with time_limit(case_limit(item), f"{item.nodeid} (its setup)", case_limit(item)):
        yield


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    left = case_limit(item) - (time.monotonic() - item.started)
    with time_limit(max(left, 0.001), item.nodeid, case_limit(item)):
        yield


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_teardown(item):
    with time_limit(TEARDOWN_LIMIT, f"{item.nodeid} (its teardown)", TEARDOWN_LIMIT,
                    grace=FILE_MARGIN / 2):
        yield


# Random draws (moments, bytes) come from one seed a run prints; QALSWEEP_SEED repeats them.
SEED = int(os.environ.get("QALSWEEP_SEED") or time.time_ns() % (1 << 32))

# A file of which some case skipped exits with this status, which ctest counts as not run
# (SKIP_RETURN_CODE in tests/CMakeLists.txt): a file that did not check everything it holds is
# never reported as passed. A case that fails makes the file fail, whatever skipped. A case that
# no build of this kind can check (a sanitizer build, which reserves more memory than a limit
# allows and goes without the hardening flags) is no skip: not_in_this_build leaves it out of
# the run, and the summary names it.
SKIP_STATUS = 77
SKIPPED = []
LEFT_OUT = []


def not_in_this_build(condition, reason):
    return pytest.mark.not_in_this_build(condition, reason=reason)


def pytest_configure(config):
    line = missing_line() or scratch_refusal()
    if line is not None:
        raise pytest.UsageError(line)
    config.addinivalue_line("markers", "limit(seconds): the case's own time limit")
    config.addinivalue_line("markers", "large: the case's tree on the tmpfs of large scratch")
    config.addinivalue_line("markers", "not_in_this_build(condition, reason): left out when so")
    # The run's start, marked for leftovers.py; then its tmp_path directories, in a scratch
    # directory of its own: two runs of one file never share one.
    scratch_directory(leftovers.RUN_MARK)
    if config.option.basetemp is None:
        config.option.basetemp = str(scratch_directory())


def pytest_unconfigure(config):
    """Whatever this run's cases left, their fixtures aside: tmux servers, mounts, loop devices
    and the scratch directories, the copies of the programs among them."""
    lines, _ = leftovers.clean({os.getpid()})
    for line in lines:
        if not line.startswith("removed "):
            print(f"leftovers of this run: {line}", file=sys.stderr)


def pytest_runtest_logreport(report):
    if report.skipped:
        SKIPPED.append(report.nodeid)


def pytest_terminal_summary(terminalreporter):
    terminalreporter.write_line(f"random draws from seed {SEED} (QALSWEEP_SEED={SEED} repeats "
                                "them)")
    reasons = sorted({reason for _, reason in LEFT_OUT})
    for reason in reasons:
        count = sum(1 for _, given in LEFT_OUT if given == reason)
        terminalreporter.write_line(f"{count} cases of this file are not part of this build: "
                                    f"{reason}")
    if SKIPPED:
        terminalreporter.write_line(f"{len(SKIPPED)} cases skipped: unless a case failed, ctest "
                                    "counts this file as not run")


@pytest.hookimpl(trylast=True)
def pytest_sessionfinish(session, exitstatus):
    if exitstatus == pytest.ExitCode.OK and SKIPPED:
        session.exitstatus = SKIP_STATUS


def pytest_collection_modifyitems(config, items):
    """The cases of this build, and of those one share when ctest runs the file as several tests
    side by side: QALSWEEP_SHARE, "INDEX/COUNT", keeps every COUNT-th case from the INDEX-th on."""
    kept = []
    for item in items:
        marker = item.get_closest_marker("not_in_this_build")
        if marker is not None and marker.args[0]:
            LEFT_OUT.append((item.nodeid, marker.kwargs["reason"]))
        else:
            kept.append(item)
    share = os.environ.get("QALSWEEP_SHARE")
    if share is not None:
        index, count = (int(part) for part in share.split("/"))
        kept = kept[index::count]
    config.hook.pytest_deselected(items=[item for item in items if item not in kept])
    items[:] = kept


# The program's error numbers by their report texts, so that a test names a failure by what the
# sysop reads. Kept here, not read from the program's sources: a number or a text that changes
# there fails the tests.
ERROR_NUMBERS = {
    "Illegal function call": 5,
    "Overflow": 6,
    "Out of memory": 7,
    "Type mismatch": 13,
    "Out of string space": 14,
    "Device timeout": 24,
    "Device fault": 25,
    "Out of paper": 27,
    "File not found": 53,
    "Bad file mode": 54,
    "File already open": 55,
    "Device I/O error": 57,
    "Disk full": 61,
    "Input past end of file": 62,
    "Bad file name": 64,
    "Too many files": 67,
    "Device unavailable": 68,
    "Permission denied": 70,
    "Disk not ready": 71,
    "Disk-media error": 72,
    "Path/File access error": 75,
    "Path not found": 76,
}
# The version both programs answer --version with: CMake's project version.
VERSION = re.search(r"^project\(qalsweep VERSION ([\d.]+) ",
                    (HERE.parents[1] / "CMakeLists.txt").read_text(), re.M).group(1)

# The run log entry's texts.
TITLE_LINE = b"Quellmark for TriBBS  v1.00"
NOTICE_LINE = b"Expired-user sweep for TriBBS user files, run unattended"
DELETED_LABEL = b" Expired Users Deleted   : "
LOCKED_LABEL = b" Expired Users Locked Out: "


def header_line(date, time):
    return b"************* %s * %s ************* " % (date, time)


def log_totals(deleted, locked, end=b"\r\n"):
    """The entry's last two lines: the numbers of users deleted and locked out."""
    return DELETED_LABEL + b"%d" % deleted + end + LOCKED_LABEL + b"%d" % locked + end


def log_entry(date, time=b"02:30:05", notice=NOTICE_LINE, deleted=0, locked=0, end=b"\r\n"):
    """One run log entry as the program appends it: the header line with the run's date and
    time, the title, the notice line and the two totals, each line ended by end."""
    return (b"".join(line + end for line in (header_line(date, time), TITLE_LINE, notice))
            + log_totals(deleted, locked, end))


# A user record as TriBBS lays it out: 256 bytes, of which the program reads the expiry text and
# the security level and writes the lock word and the delete word (16-bit, little-endian).
RECORD_SIZE = 256
EXPIRY_OFFSET = 109
EXPIRY_SIZE = 8
EXPIRY_READ = 15   # read in one transfer, of which the first EXPIRY_SIZE bytes are the text
LEVEL_OFFSET = 133
LOCK_OFFSET = 147
DELETE_OFFSET = 149
WORDS_END = DELETE_OFFSET + 2


def user_record(expiry=b"01/01/26", level=10, lock=0, delete=0, fill=b"\xa5"):
    """One 256-byte record; every byte the program must not touch holds the fill byte."""
    record = bytearray(fill * RECORD_SIZE)
    expiry = expiry.ljust(EXPIRY_SIZE, b" ") if len(expiry) < EXPIRY_SIZE else expiry
    record[EXPIRY_OFFSET:EXPIRY_OFFSET + len(expiry)] = expiry
    record[LEVEL_OFFSET:LEVEL_OFFSET + 2] = struct.pack("<h", level)
    record[LOCK_OFFSET:LOCK_OFFSET + 2] = struct.pack("<h", lock)
    record[DELETE_OFFSET:DELETE_OFFSET + 2] = struct.pack("<h", delete)
    return bytes(record)


def words(data, index):
    """The lock and delete words of record index (0-based)."""
    return struct.unpack_from("<hh", data, index * RECORD_SIZE + LOCK_OFFSET)


def expiry_text(data, index):
    base = index * RECORD_SIZE + EXPIRY_OFFSET
    return bytes(data[base:base + EXPIRY_SIZE])


def with_words(data, indexes, lock=1, delete=1):
    """The user file data with the lock and delete words of the records at indexes set."""
    changed = bytearray(data)
    for index in indexes:
        struct.pack_into("<hh", changed, index * RECORD_SIZE + LOCK_OFFSET, lock, delete)
    return bytes(changed)


def config_bytes(bbs="TRIBBS", level=10, grace=0, delete="YES", lock="YES", log="SWEEP.LOG"):
    items = ["Quellmark", "sysop", "1", bbs, str(level), str(grace), delete, lock, log]
    return b"".join(item.encode("latin-1") + b"\r\n" for item in items)


COPIES = {}


def reachable(program):
    """The program where the unprivileged user can run it: a build below a directory that others
    may not enter (root's home, say) is run from a copy in a directory of its own."""
    path = Path(program)
    if all(os.stat(part).st_mode & stat.S_IXOTH for part in [path, *path.parents]):
        return program
    if program not in COPIES:
        directory = scratch_directory("qsbin")
        os.chmod(directory, 0o755)
        COPIES[program] = shutil.copy2(program, directory)
    return COPIES[program]


# The end of a long output that a failed assertion shows.
SHOWN_OUTPUT = 400


@dataclass(repr=False)
class Result:
    """A finished run. A failed assertion shows it by its exit status and its standard error
    beside its output, so that a run whose output is empty still says why."""
    status: int
    output: bytes
    users: bytes | None = None
    log: bytes | None = None
    errors: bytes = b""

    @classmethod
    def of(cls, completed, output=None):
        """A run made by subprocess; output stands for its standard output when given."""
        return cls(completed.returncode, completed.stdout if output is None else output,
                   errors=completed.stderr or b"")

    def __repr__(self):
        shown = self.output if len(self.output) <= SHOWN_OUTPUT else (
            b"...%d bytes before..." % (len(self.output) - SHOWN_OUTPUT)
            + self.output[-SHOWN_OUTPUT:])
        return f"<exit status {self.status}, stderr {self.errors!r}, output {shown!r}>"


class Tree:
    """A TriBBS tree in a short temporary directory: the full path of a name is limited to
    129 characters, so pytest's long per-test directories would not do."""

    def __init__(self, root):
        self.root = Path(root)
        self.zone = "UTC"
        self.users_path = self.root / "TRIBBS" / "MWORK" / "USERS.DAT"
        self.log_path = self.root / "SWEEP.LOG"

    def write_config(self, data=None, **items):
        (self.root / "QALSWEEP.CFG").write_bytes(config_bytes(**items) if data is None else data)

    def write_users(self, records):
        self.users_path.parent.mkdir(parents=True, exist_ok=True)
        data = b"".join(records) if isinstance(records, list) else records
        self.users_path.write_bytes(data)

    def users(self):
        return self.users_path.read_bytes() if self.users_path.exists() else None

    def log(self):
        return self.log_path.read_bytes() if self.log_path.exists() else None

    def environment(self):
        return {
            "PATH": "/usr/bin:/bin",
            "TZ": self.zone,
            # libfaketime is preloaded ahead of the sanitizer runtime in a sanitizer build.
            "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=0",
            "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1",
        }

    def command(self, clock=DEFAULT_CLOCK, prefix=(), user=None, frozen=False, program=PROGRAM,
                arguments=()):
        """The program under a fixed clock, behind an optional wrapper (strace) and an
        unprivileged user. The clock starts at the given moment and runs on, or stands still
        there when frozen. It is preloaded into the program alone: preloaded into setpriv,
        libfaketime leaves state behind that the unprivileged program cannot open. Without a
        clock the program runs on the host's own."""
        fake_clock = [] if clock is None else [
            "env", "LD_PRELOAD=" + FAKETIME_LIBRARY, "FAKETIME=" + ("" if frozen else "@") + clock,
            "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_DONT_RESET=1"]
        command = (list(prefix) + fake_clock + [program if user is None else reachable(program)]
                   + list(arguments))
        if user is not None:
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + command
        return command

    def run(self, clock=DEFAULT_CLOCK, prefix=(), user=None, frozen=False, timeout=120,
            arguments=()):
        completed = subprocess.run(self.command(clock, prefix, user, frozen, arguments=arguments),
                                   cwd=self.root,
                                   env=self.environment(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=timeout)
        assert b"runtime error" not in completed.stderr, completed.stderr.decode(errors="replace")
        assert b"Sanitizer" not in completed.stderr, completed.stderr.decode(errors="replace")
        return Result(completed.returncode, completed.stdout, self.users(), self.log(),
                      completed.stderr)


def unwrapped(text):
    """The lines of the report tool's own output (every --check line, its notes on standard
    error), which fit 80 columns: each line that goes on, indented by two blanks, joined to the
    one before it, by a blank where that one was broken at a blank, short of 80 columns, and
    directly where it was full, cut inside a long word."""
    lines, previous = [], ""
    for line in text.splitlines():
        if line.startswith("  ") and lines:
            lines[-1] += ("" if len(previous) == 80 else " ") + line[2:]
        else:
            lines.append(line)
        previous = line
    return lines


def report(text, location=None):
    """The redirected failure report: CR LF, the report line, CR LF."""
    head = b"\r\n" + text.encode() + b" in module QALSW100 at address "
    return head if location is None else head + location.encode() + b"\r\n"


def assert_report(result, text):
    """The output ends with the report for text at some location of the fixed form."""
    head = report(text)
    at = result.output.rfind(head)
    assert at >= 0, result
    tail = result.output[at + len(head):]
    assert len(tail) == 11 and tail[4:5] == b":" and tail.endswith(b"\r\n"), result
    assert all(c in b"0123456789ABCDEF" for c in tail[:4] + tail[5:9]), result


def assert_failure(result, text, location=None):
    """The run stopped with the report for text, at that location when one is given, and the
    error number that goes with it."""
    assert_report(result, text)
    if location is not None:
        assert result.output.endswith(report(text, location)), result
    assert result.status == ERROR_NUMBERS[text], (text, result)


@pytest.fixture
def tree(request):
    root = scratch_directory(large=request.node.get_closest_marker("large") is not None)
    os.chmod(root, 0o755)
    try:
        yield Tree(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


# How long a test waits for bytes from a pipe, a terminal or a FIFO: a program that never writes
# fails the test instead of holding it until ctest's limit.
READ_TIME_LIMIT = 30


def wait_readable(stream, what):
    """Waits until the pipe, terminal or FIFO has bytes to read, or its end is reached."""
    ready, _, _ = select.select([stream], [], [], READ_TIME_LIMIT)
    assert ready, f"nothing came from {what} within {READ_TIME_LIMIT} s"


def needs_root():
    return pytest.mark.skipif(os.geteuid() != 0, reason="needs root (skipped: not run as root)")


# Faults by real means: system calls traced and numbered as strace's inject=...:when= counts them,
# mounts that are always undone, and the whole tree compared before and after.

# strace as the faults and traces of the suite run it: with a seccomp filter that stops the
# program only at the calls traced, not at every call it makes (which costs a traced run most of
# its time), and counts and changes the same calls. Where the filter cannot be set up, strace
# stops at every call as before. A tracer that is ended while the program goes on runs without
# it: the filter stays with the program and, with no tracer left, fails every call it traced.
STRACE = ["strace", "--seccomp-bpf"]

TRACED_CALLS = ("read", "pread64", "write", "pwrite64")
CALL_LINE = re.compile(r"^(?:\d+ +)?(\w+)\((\d+)<([^>]*)>.*?((?:, \d+)+)\) = (-?\d+)")


@dataclass
class Call:
    name: str      # the system call
    index: int     # its number among the calls of that name, from 1, as when= counts
    descriptor: int
    path: str      # the file the descriptor names
    count: int
    offset: int | None
    result: int


def traced_calls(tree, clock=DEFAULT_CLOCK, prefix=()):
    """Runs the program under strace and returns its result and every read and write it made,
    in order."""
    trace = tree.root.parent / (tree.root.name + ".trace")
    try:
        result = tree.run(clock=clock, prefix=[*STRACE, "-f", "-y", "-qq", "-o", str(trace),
                                               "-e", "trace=" + ",".join(TRACED_CALLS), *prefix])
        calls, counts = [], {}
        for line in trace.read_text(errors="replace").splitlines():
            match = CALL_LINE.match(line)
            if match is None or match.group(1) not in TRACED_CALLS:
                continue
            name = match.group(1)
            counts[name] = counts.get(name, 0) + 1
            numbers = [int(number) for number in match.group(4).split(", ")[1:]]
            positioned = name.startswith("p")
            count, offset = (numbers[-2], numbers[-1]) if positioned else (numbers[-1], None)
            calls.append(Call(name, counts[name], int(match.group(2)), match.group(3), count,
                              offset, int(match.group(5))))
        return result, calls
    finally:
        trace.unlink(missing_ok=True)


OPENAT_LINE = re.compile(r'^(?:\d+ +)?openat\((AT_FDCWD(?:<[^>]*>)?|\d+<([^>]*)>), "([^"]*)", '
                         r'([^)]*)\) = (-?\d+)(?:<([^>]*)>)?')


@dataclass
class Opening:
    """One openat of a traced run: its place among them all (as strace's when= counts them), the
    directory it was made in (None for the current directory), the name, the flags and what it
    opened (None when it failed)."""
    index: int
    directory: str | None
    name: str
    flags: str
    opened: str | None


def traced_openings(tree, clock=DEFAULT_CLOCK, program=PROGRAM, arguments=(), frozen=False,
                    user=None):
    """Every openat of a run of the tree under strace, in order."""
    trace = tree.root.parent / (tree.root.name + ".openat")
    try:
        prefix = [*STRACE, "-f", "-y", "-qq", "-o", str(trace), "-e", "trace=openat"]
        subprocess.run(tree.command(clock, prefix, user, frozen, program, arguments),
                       cwd=tree.root, env=tree.environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        openings = []
        for line in trace.read_text(errors="replace").splitlines():
            match = OPENAT_LINE.match(line)
            if match is not None:
                failed = int(match.group(5)) < 0
                openings.append(Opening(len(openings) + 1, match.group(2), match.group(3),
                                        match.group(4), None if failed else match.group(6)))
        return openings
    finally:
        trace.unlink(missing_ok=True)


LOCK_LINE = re.compile(r"^(?:\d+ +)?(fcntl|flock)\(\d+<([^>]*)>, (F_OFD_SETLK|LOCK_)")


def lock_call(tree, name, path):
    """The program's lock of the file in a traced run of the tree, which sweeps it: its
    open-file lock (name fcntl) or its BSD lock (flock), numbered as when= counts the calls of
    that name."""
    trace = tree.root.parent / (tree.root.name + ".trace")
    try:
        tree.run(prefix=[*STRACE, "-f", "-y", "-qq", "-o", str(trace), "-e", "trace=" + name])
        index = 0
        for line in trace.read_text(errors="replace").splitlines():
            if not re.match(r"^(?:\d+ +)?" + name + r"\(", line):
                continue
            index += 1
            match = LOCK_LINE.match(line)
            if match is not None and match.group(2) == str(path):
                return Call(name, index, 0, str(path), 0, None, 0)
        raise AssertionError(f"no {name} lock of {path}")
    finally:
        trace.unlink(missing_ok=True)


def inject(call, error=None, retval=None):
    """The strace prefix that fails exactly this one call."""
    what = f"error={error}" if error is not None else f"retval={retval}"
    # strace injects only into calls it traces.
    return [*STRACE, "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call.name}",
            "-e", f"inject={call.name}:{what}:when={call.index}"]


def read_only_root(tree):
    """The prefix that runs a command in a mount namespace of its own, where the machine's root
    is read-only and the tree alone may be written: a name the program must refuse, should a
    fault take it up to the root, is refused there instead of being made in the machine's root,
    where it would break every later run. Needs root."""
    script = ('mount --make-rprivate / && mount --bind "$1" "$1" && '
              'mount -o remount,bind,ro / && shift && exec "$@"')
    return ["unshare", "-m", "sh", "-c", script, "sh", str(tree.root)]


@contextmanager
def mounted(target, *options):
    """A mount at target (made if missing), undone however the test ends."""
    Path(target).mkdir(parents=True, exist_ok=True)
    subprocess.run(["mount", *options, str(target)], check=True)
    try:
        yield Path(target)
    finally:
        subprocess.run(["umount", "-l", str(target)], check=False)


@contextmanager
def loop_device(image):
    """A loop device over the image file, detached however the test ends."""
    device = subprocess.run(["losetup", "-f", "--show", str(image)], check=True,
                            capture_output=True, text=True).stdout.strip()
    try:
        yield device
    finally:
        subprocess.run(["losetup", "-d", device], check=False)


def snapshot(root):
    """Every entry below root: a file's bytes and mode, a directory's mode, a link's target."""
    entries = {}
    for directory, names, files in os.walk(root):
        for name in names + files:
            path = Path(directory, name)
            relative = str(path.relative_to(root))
            status = path.lstat()
            if path.is_symlink():
                entries[relative] = ("link", os.readlink(path))
            elif path.is_dir():
                entries[relative] = ("dir", status.st_mode)
            elif path.is_file():
                entries[relative] = ("file", status.st_mode, path.read_bytes())
            else:
                entries[relative] = ("node", status.st_mode, status.st_rdev)
    return entries


# How a failed comparison of files' bytes, or of snapshots, names what differs: the first
# differing byte, by its offset and, as the user file lays them out, its record and field, with
# the bytes around it, instead of pages of the fill bytes both sides share.
RECORD_FIELDS = [(EXPIRY_OFFSET, EXPIRY_OFFSET + EXPIRY_SIZE, "the expiry text"),
                 (LEVEL_OFFSET, LEVEL_OFFSET + 2, "the security level"),
                 (LOCK_OFFSET, LOCK_OFFSET + 2, "the lock word"),
                 (DELETE_OFFSET, DELETE_OFFSET + 2, "the delete word")]
SHOWN_AROUND = 8
SNAPSHOT_KINDS = ("file", "dir", "link", "node")


def bytes_difference(left, right):
    at = next((index for index, (a, b) in enumerate(zip(left, right)) if a != b),
              min(len(left), len(right)))
    record, within = divmod(at, RECORD_SIZE)
    field = next((name for start, end, name in RECORD_FIELDS if start <= within < end),
                 "no field the program touches")
    start = max(at - SHOWN_AROUND, 0)
    values = " against ".join(f"{data[at]:#04x}" if at < len(data) else "the end"
                              for data in (left, right))
    return [f"{len(left)} bytes against {len(right)}, first differing at byte {at}: {values}; "
            f"as user records, record {record} (from 0), byte {within} ({field})",
            f"left  from byte {start}: {left[start:at + SHOWN_AROUND]!r}",
            f"right from byte {start}: {right[start:at + SHOWN_AROUND]!r}"]


def is_snapshot_entry(value):
    return isinstance(value, tuple) and value[:1] and value[0] in SNAPSHOT_KINDS


def entry_difference(left, right):
    if left[:2] != right[:2] or not isinstance(left[-1], bytes):
        return [f"{left[:2]!r} against {right[:2]!r}" if left[:2] != right[:2]
                else f"{left!r} against {right!r}"]
    return bytes_difference(left[-1], right[-1])


def pytest_assertrepr_compare(op, left, right):
    if op != "==":
        return None
    if isinstance(left, bytes) and isinstance(right, bytes) and max(len(left), len(right)) > 64:
        return ["the bytes differ"] + bytes_difference(left, right)
    if is_snapshot_entry(left) and is_snapshot_entry(right):
        return ["the entries differ"] + entry_difference(left, right)
    if isinstance(left, dict) and isinstance(right, dict) and \
            all(is_snapshot_entry(value) for value in [*left.values(), *right.values()]):
        lines = ["the snapshots differ"]
        for path in sorted(left.keys() - right.keys()):
            lines.append(f"{path}: only on the left")
        for path in sorted(right.keys() - left.keys()):
            lines.append(f"{path}: only on the right")
        for path in sorted(path for path in left.keys() & right.keys()
                           if left[path] != right[path]):
            lines += [f"{path}: {line}" for line in entry_difference(left[path], right[path])]
        return lines
    return None


def sanitized():
    """Whether the program under test carries the address sanitizer, which reserves far more
    address space than any memory limit a test would set."""
    return Path(PROGRAM).is_file() and b"__asan_init" in Path(PROGRAM).read_bytes()


# Runs that overlap other programs: log entries under any clock, and a run held at one call.

ENTRY = re.compile(re.escape(header_line(b"DATE", b"TIME")).replace(b"DATE", rb"\d\d-\d\d-\d{4}")
                   .replace(b"TIME", rb"\d\d:\d\d:\d\d") + rb"\r\n"
                   + re.escape(TITLE_LINE + b"\r\n" + NOTICE_LINE + b"\r\n" + DELETED_LABEL)
                   + rb"(\d+)\r\n" + re.escape(LOCKED_LABEL) + rb"(\d+)\r\n")


def entries(log, old=b""):
    """The (deleted, locked) counts of the entries after old, in a log that holds nothing but
    old and whole entries."""
    assert log is not None and log.startswith(old), log
    counts, at = [], len(old)
    while at < len(log):
        match = ENTRY.match(log, at)
        assert match is not None, f"torn entry at byte {at}: {log[at:at + 250]!r}"
        counts.append((int(match.group(1)), int(match.group(2))))
        at = match.end()
    return counts


def users_call(tree, name, offset, clock=DEFAULT_CLOCK):
    """The call of that name at that offset of the user file in a traced run, which sweeps the
    tree: lay it out again after. The clock is the one the held run will have, whose preloaded
    library makes calls of its own."""
    _, calls = traced_calls(tree, clock)
    matches = [call for call in calls if call.name == name and call.offset == offset
               and call.path == str(tree.users_path)]
    assert matches, f"no {name} at offset {offset} of the user file among {len(calls)} calls"
    return matches[0]


def hold(call, microseconds, every=False):
    """The strace prefix that holds the program for that long before this call, and before
    every later call of its name too when every is set."""
    when = f"{call.index}+" if every else str(call.index)
    return [*STRACE, "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call.name}",
            "-e", f"inject={call.name}:delay_enter={microseconds}:when={when}"]


# The longest a run held until its release waits: a test that never releases it still ends.
HELD_AT_MOST = 60_000_000


def hold_until_released(call):
    """The strace prefix that holds the program before this call until release() lets it go on:
    a test needs the hold only as long as its checks take, which it cannot know beforehand. The
    tracer runs as the program's grandchild (-D), so that the process started is the program
    itself and tells its own status, and its end (-I1) lets the program go on: without the
    seccomp filter, which would outlive it and fail every traced call after."""
    return ["strace", "-D", "-I1"] + hold(call, HELD_AT_MOST)[len(STRACE):]


def release(process):
    """Lets a program held by hold_until_released go on at once."""
    try:
        status = Path(f"/proc/{process.pid}/status").read_text()
    except OSError:
        return
    tracer = int(re.search(r"^TracerPid:\s*(\d+)$", status, re.M).group(1))
    if tracer != 0:
        os.kill(tracer, signal.SIGTERM)


# ECMA-48 colour numbers of the text palette's colours 0-15, as a terminal shows them.
PALETTE_FOREGROUND = [30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97]
PALETTE_BACKGROUND = [40, 44, 42, 46, 41, 45, 43, 47]


@dataclass
class Cell:
    character: str
    foreground: int | None   # an SGR colour number; None is the terminal's own colour
    background: int | None
    blink: bool = False


def parse_capture(captured, columns):
    """The rows of cells of `tmux capture-pane -e -N -p`, whose colours carry on from one line
    to the next; cells never written are left off by tmux and come back as blanks in the
    terminal's own colours."""
    rows = []
    foreground = background = None
    blink = False
    for line in captured.split("\n"):
        cells = []
        at = 0
        while at < len(line):
            if line.startswith("\x1b[", at):
                end = at + 2
                while not line[end].isalpha():
                    end += 1
                codes = [int(code) if code else 0 for code in line[at + 2:end].split(";")]
                while codes:
                    code = codes.pop(0)
                    if code == 0:
                        foreground = background = None
                        blink = False
                    elif code == 5:
                        blink = True
                    elif code == 25:
                        blink = False
                    elif 30 <= code <= 37 or 90 <= code <= 97:
                        foreground = code
                    elif code == 39:
                        foreground = None
                    elif 40 <= code <= 47 or 100 <= code <= 107:
                        background = code
                    elif code == 49:
                        background = None
                    elif code in (38, 48):
                        raise AssertionError(f"unexpected extended colour in {line!r}")
                at = end + 1
                continue
            cells.append(Cell(line[at], foreground, background, blink))
            at += 1
        rows.append(cells + [Cell(" ", None, None)] * (columns - len(cells)))
    return rows


class Terminal:
    """A real terminal: one tmux pane of a fixed size, served on its own socket. The command
    runs under sh; its exit status lands in a file, and the pane then stays as it left it."""

    def __init__(self, directory):
        self.directory = Path(directory)
        self.socket = self.directory / "tmux.sock"
        self.status_path = self.directory / "status"
        self.pid_path = self.directory / "pid"
        self.columns = self.rows = 0
        (self.directory / "tmux.conf").write_text("set -g status off\n")

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-S", str(self.socket), "-f",
                               str(self.directory / "tmux.conf"), *arguments],
                              env={"PATH": "/usr/bin:/bin", "SHELL": "/bin/sh", "TERM": "xterm"},
                              check=True, capture_output=True, text=True).stdout

    def start(self, command, environment, cwd, columns=80, rows=25, before="", after="",
              redirect=""):
        """Runs command (a list) with exactly the given environment and optional shell
        redirections. `before` and `after` are shell text run in the pane around it, `after`
        before the exit status is written, so that what it leaves is there once the status is;
        the command keeps the pid written to the pid file."""
        program = " ".join(shlex.quote(part) for part in ["env", "-i"] + [
            f"{name}={value}" for name, value in environment.items()] + list(command))
        inner = f"echo $$ > {shlex.quote(str(self.pid_path))}; exec {program} {redirect}"
        status = shlex.quote(str(self.status_path))
        script = (f"{before} sh -c {shlex.quote(inner)}; s=$?; {after} echo $s > {status}; "
                  "exec sleep 3600")
        self.columns, self.rows = columns, rows
        self.status_path.unlink(missing_ok=True)
        self.tmux("new-session", "-d", "-x", str(columns), "-y", str(rows), "-c", str(cwd),
                  "sh", "-c", script)

    def wait_for(self, ready, what, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if ready():
                return
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}:\n{self.text()}")

    def wait_for_text(self, text):
        self.wait_for(lambda: text in self.text(), repr(text))

    def wait_for_status(self):
        self.wait_for(lambda: self.status_path.exists() and self.status_path.read_text().strip(),
                      "the exit status")
        return int(self.status_path.read_text())

    def status(self):
        return int(self.status_path.read_text()) if self.status_path.exists() else None

    def pid(self):
        return int(self.pid_path.read_text())

    def text(self):
        return self.tmux("capture-pane", "-p")

    def cells(self):
        """The pane's rows of cells, row 1 first."""
        return parse_capture(self.tmux("capture-pane", "-e", "-N", "-p"), self.columns)[:self.rows]

    def scrollback(self):
        """The lines pushed above the pane, oldest first, with their colours."""
        size = int(self.tmux("display", "-p", "#{history_size}"))
        if size == 0:
            return []
        return self.tmux("capture-pane", "-e", "-p", "-S", "-", "-E", "-1").split("\n")[:size]

    def resize(self, columns, rows):
        self.tmux("resize-window", "-x", str(columns), "-y", str(rows))
        self.columns, self.rows = columns, rows

    def row_text(self, row):
        return "".join(cell.character for cell in self.cells()[row - 1])

    def cursor(self):
        """(row, column, visible), 1-based."""
        x, y, flag = self.tmux("display", "-p", "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(y) + 1, int(x) + 1, flag == "1"

    def pane_tty(self):
        return self.tmux("display", "-p", "#{pane_tty}").strip()

    def settings(self):
        """The pane's terminal settings, as `stty -a` names them."""
        return subprocess.run(["stty", "-a", "-F", self.pane_tty()], check=True,
                              capture_output=True, text=True).stdout.split()

    def wait_for_key_wait(self):
        """Waits until the program waits for a key: a short pause after its prompt, it sets the
        terminal for one key (and a key sent before then is discarded)."""
        self.wait_for(lambda: "-icanon" in self.settings(), "the key wait's settings")

    def send(self, *keys):
        self.tmux("send-keys", *keys)

    def close(self):
        """Ends the server with what still runs in its pane, as a killed tmux would leave it."""
        if self.socket.exists():
            leftovers.end_tmux_server(self.socket)


@pytest.fixture
def terminal():
    directory = scratch_directory("qsterm")
    term = Terminal(directory)
    try:
        yield term
    finally:
        term.close()
        shutil.rmtree(directory, ignore_errors=True)
