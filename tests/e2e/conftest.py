"""The helper behind every end-to-end table: it builds a temporary TriBBS tree (configuration,
user records, an optional log), runs the built program under a fixed clock and hands back its
status, its output and the files' bytes."""

import os
import shutil
import struct
import subprocess
import tempfile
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
