"""The helper behind every end-to-end table: it builds a temporary TriBBS tree (configuration,
user records, an optional log), runs the built program under a fixed clock and hands back its
status, its output and the files' bytes."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
PROGRAM = os.environ.get("QALSWEEP") or str(HERE.parents[1] / "build" / "qalsweep")
FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
DEFAULT_CLOCK = "2026-03-14 02:30:05"
NOBODY = 65534

RECORD_SIZE = 256
EXPIRY_OFFSET = 109
LEVEL_OFFSET = 133
LOCK_OFFSET = 147
DELETE_OFFSET = 149


def user_record(expiry=b"01/01/26", level=10, lock=0, delete=0, fill=b"\xa5"):
    """One 256-byte record; every byte the program must not touch holds the fill byte."""
    record = bytearray(fill * RECORD_SIZE)
    expiry = expiry.ljust(8, b" ") if len(expiry) < 8 else expiry
    record[EXPIRY_OFFSET:EXPIRY_OFFSET + len(expiry)] = expiry
    record[LEVEL_OFFSET:LEVEL_OFFSET + 2] = struct.pack("<h", level)
    record[LOCK_OFFSET:LOCK_OFFSET + 2] = struct.pack("<h", lock)
    record[DELETE_OFFSET:DELETE_OFFSET + 2] = struct.pack("<h", delete)
    return bytes(record)


def words(data, index):
    """The lock and delete words of record index (0-based)."""
    base = index * RECORD_SIZE
    return struct.unpack_from("<hh", data, base + LOCK_OFFSET)


def config_bytes(bbs="TRIBBS", level=10, grace=0, delete="YES", lock="YES", log="SWEEP.LOG"):
    items = ["Quellmark", "sysop", "1", bbs, str(level), str(grace), delete, lock, log]
    return b"".join(item.encode("latin-1") + b"\r\n" for item in items)


@dataclass
class Result:
    status: int
    output: bytes
    users: bytes | None
    log: bytes | None


class Tree:
    """A TriBBS tree in a short temporary directory: the full path of a name is limited to
    129 characters, so pytest's long per-test directories would not do."""

    def __init__(self, root):
        self.root = Path(root)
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
            "TZ": "UTC",
            # libfaketime is preloaded ahead of the sanitizer runtime in a sanitizer build.
            "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=0",
            "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1",
        }

    def command(self, clock=DEFAULT_CLOCK, prefix=(), user=None, frozen=False):
        """The program under a fixed clock, behind an optional wrapper (strace) and an
        unprivileged user. The clock starts at the given moment and runs on, or stands still
        there when frozen. It is preloaded into the program alone: preloaded into setpriv,
        libfaketime leaves state behind that the unprivileged program cannot open."""
        fake_clock = ["env", "LD_PRELOAD=" + FAKETIME_LIBRARY,
                      "FAKETIME=" + ("" if frozen else "@") + clock,
                      "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_DONT_RESET=1"]
        command = list(prefix) + fake_clock + [PROGRAM]
        if user is not None:
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + command
        return command

    def run(self, clock=DEFAULT_CLOCK, prefix=(), user=None, frozen=False, timeout=120):
        completed = subprocess.run(self.command(clock, prefix, user, frozen), cwd=self.root,
                                   env=self.environment(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=timeout)
        assert b"runtime error" not in completed.stderr, completed.stderr.decode(errors="replace")
        assert b"Sanitizer" not in completed.stderr, completed.stderr.decode(errors="replace")
        return Result(completed.returncode, completed.stdout, self.users(), self.log())


def report(text, location=None):
    """The redirected failure report: CR LF, the report line, CR LF."""
    head = b"\r\n" + text.encode() + b" in module QALSW100 at address "
    return head if location is None else head + location.encode() + b"\r\n"


def assert_report(output, text):
    """The output ends with the report for text at some location of the fixed form."""
    head = report(text)
    at = output.rfind(head)
    assert at >= 0, output
    tail = output[at + len(head):]
    assert len(tail) == 11 and tail[4:5] == b":" and tail.endswith(b"\r\n"), output
    assert all(c in b"0123456789ABCDEF" for c in tail[:4] + tail[5:9]), output


@pytest.fixture
def tree():
    root = tempfile.mkdtemp(prefix="qs", dir="/tmp")
    os.chmod(root, 0o755)
    try:
        yield Tree(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def needs_root():
    return pytest.mark.skipif(os.geteuid() != 0, reason="needs root (skipped: not run as root)")


# Faults by real means: system calls traced and numbered as strace's inject=...:when= counts them,
# mounts that are always undone, and the whole tree compared before and after.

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
        result = tree.run(clock=clock, prefix=["strace", "-f", "-y", "-qq", "-o", str(trace),
                                               "-e", "trace=" + ",".join(TRACED_CALLS), *prefix])
        calls, counts = [], {}
        for line in trace.read_text(errors="replace").splitlines():
            match = CALL_LINE.match(line)
            if match is None or match.group(1) not in TRACED_CALLS:
                continue
            name = match.group(1)
            counts[name] = counts.get(name, 0) + 1
            numbers = [int(number) for number in match.group(4).split(", ")[1:]]
            count, offset = (numbers[-2], numbers[-1]) if name.startswith("p") else (numbers[-1], None)
            calls.append(Call(name, counts[name], int(match.group(2)), match.group(3), count,
                              offset, int(match.group(5))))
        return result, calls
    finally:
        trace.unlink(missing_ok=True)


def inject(call, error=None, retval=None):
    """The strace prefix that fails exactly this one call."""
    what = f"error={error}" if error is not None else f"retval={retval}"
    # strace injects only into calls it traces.
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call.name}",
            "-e", f"inject={call.name}:{what}:when={call.index}"]


@contextmanager
def mounted(target, *options):
    """A mount at target (made if missing), undone however the test ends."""
    Path(target).mkdir(parents=True, exist_ok=True)
    subprocess.run(["mount", *options, str(target)], check=True)
    try:
        yield Path(target)
    finally:
        subprocess.run(["umount", "-l", str(target)], check=False)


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


def sanitized():
    """Whether the program under test carries the address sanitizer, which reserves far more
    address space than any memory limit a test would set."""
    return Path(PROGRAM).is_file() and b"__asan_init" in Path(PROGRAM).read_bytes()
