"""The fault matrix: every failure that can arise on Linux, produced by real means against the
built program (missing and unreadable files, directories in the way, an unprivileged user, tiny
tmpfs mounts that are full or out of inodes, read-only mounts, resource limits, strace fault
injection), each checked for its report line, its exit status and that nothing else changed."""

import os
import stat
import subprocess
from contextlib import ExitStack
from dataclasses import dataclass, field

import pytest

from conftest import (DEFAULT_CLOCK, LOCK_OFFSET, NOBODY, STRACE, assert_failure, config_bytes,
                      inject, lock_call, log_entry, loop_device, mounted, needs_root,
                      not_in_this_build, read_only_root, report, sanitized, snapshot, traced_calls,
                      user_record, with_words)

USERS = "TRIBBS/MWORK/USERS.DAT"
LOG = "SWEEP.LOG"
OLD_LOG = log_entry(b"03-13-2026", notice=b"an earlier run")

# Two users at or below the ceiling expire; one expires above it; one has not expired.
RECORDS = [user_record(b"01/01/26", 10), user_record(b"12/31/99", 10),
           user_record(b"01/01/26", 11), user_record(b"01/01/26", -1)]
SWEPT = {0, 3}


def swept_users(records=RECORDS, swept=SWEPT):
    return with_words(b"".join(records), swept)


def lay_out(tree):
    tree.write_config()
    tree.write_users(RECORDS)
    tree.log_path.write_bytes(OLD_LOG)


@dataclass
class Fault:
    """How a row's run is made: the wrapper around the program, the user it runs as, whether its
    clock stands still, and the files the failure may change or make (relative path to bytes);
    everything else must stay. A row that names the failing step gives its location."""
    prefix: list = field(default_factory=list)
    user: int | None = None
    frozen: bool = False
    clock: str | None = DEFAULT_CLOCK
    changes: dict = field(default_factory=dict)
    location: str | None = None


def first_call(tree, name, path, nth=1, clock=DEFAULT_CLOCK):
    """The nth call of that name on the file, found in a traced run of the laid-out tree, which is
    then laid out afresh."""
    _, calls = traced_calls(tree, clock)
    lay_out(tree)
    target = str(tree.root / path)
    matches = [call for call in calls if call.name == name and call.path == target]
    assert len(matches) >= nth, calls
    return matches[nth - 1]


def chmod(tree, path, mode):
    os.chmod(tree.root / path, mode)


def owned_with_mode(path, mode):
    """The file's mode set in a tree given to the unprivileged user, who runs the program and
    could change any mode back."""
    def arrange(tree, stack):
        for entry in [tree.root, *tree.root.rglob("*")]:
            os.chown(entry, NOBODY, NOBODY)
        chmod(tree, path, mode)
        return Fault(user=NOBODY)
    return arrange


def remove(tree, path):
    target = tree.root / path
    if target.is_dir():
        subprocess.run(["rm", "-rf", str(target)], check=True)
    else:
        target.unlink()


def tmpfs(stack, tree, path, options):
    return stack.enter_context(mounted(tree.root / path, "-t", "tmpfs", "-o", options, "tmpfs"))


def read_only(stack, tree, path):
    target = tree.root / path
    stack.enter_context(mounted(target, "--bind", str(target)))
    subprocess.run(["mount", "-o", "remount,ro,bind", str(target)], check=True)


def filled_tmpfs(stack, tree, path, log=True):
    """A one-page tmpfs holding an empty log (or none) and a file that takes every free block."""
    tmpfs(stack, tree, path, "size=4k,nr_inodes=16")
    if log:
        (tree.root / path / LOG).write_bytes(b"")
    filler = os.open(tree.root / path / "FILLER", os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while os.write(filler, b"\0" * 512) > 0:
            pass
    except OSError:
        pass
    finally:
        os.close(filler)


# Configuration file -----------------------------------------------------------------------------

def removed(path):
    def arrange(tree, stack):
        remove(tree, path)
        return Fault()
    return arrange


def config_directory(tree, stack):
    remove(tree, "QALSWEEP.CFG")
    (tree.root / "QALSWEEP.CFG").mkdir()
    return Fault()


def config_unreadable(tree, stack):
    chmod(tree, "QALSWEEP.CFG", 0)
    return Fault(user=NOBODY)


def config_dangling(tree, stack):
    remove(tree, "QALSWEEP.CFG")
    (tree.root / "QALSWEEP.CFG").symlink_to(tree.root / "gone")
    return Fault()


def config_read_error(tree, stack):
    return Fault(prefix=inject(first_call(tree, "read", "QALSWEEP.CFG"), error="EIO"))


def config_reads_fail(error):
    """Every read of the configuration file fails, however often it is tried again."""
    def arrange(tree, stack):
        return Fault(prefix=[*STRACE, "-f", "-qq", "-o", "/dev/null",
                             "-P", str(tree.root / "QALSWEEP.CFG"), "-e", "trace=read",
                             "-e", f"inject=read:error={error}"])
    return arrange


def config_items(**items):
    def arrange(tree, stack):
        tree.write_config(**items)
        return Fault()
    return arrange


def config_bytes_only(data):
    def arrange(tree, stack):
        tree.write_config(data)
        return Fault()
    return arrange


EIGHT_LINES = b"".join(line + b"\r\n"
                      for line in [b"a", b"b", b"1", b"TRIBBS", b"10", b"0", b"Y", b"Y"])
CTRL_Z_INSIDE = config_bytes()[:30] + b"\x1a" + config_bytes()
LF_ONLY = b"a\nb\n1\nTRIBBS\n10\n0\nYES\nYES\nSWEEP.LOG\n"
# The NUL byte is as if it were not there: the CR after the LF is dropped, so the first line runs
# on into the second and the file holds only eight items.
LF_NUL_CR = config_bytes().replace(b"\r\n", b"\n\0\r\n", 1)

# User file --------------------------------------------------------------------------------------

def dangling(path, target):
    """The file replaced by a symbolic link to target, taken from the link's directory."""
    def arrange(tree, stack):
        remove(tree, path)
        (tree.root / path).symlink_to(target)
        return Fault()
    return arrange


def users_refused(tree, stack):
    chmod(tree, USERS, 0)
    return Fault(user=NOBODY)


def users_out_of_inodes(tree, stack):
    remove(tree, "TRIBBS/MWORK")
    tmpfs(stack, tree, "TRIBBS/MWORK", "size=64k,nr_inodes=1")
    return Fault()


def users_creation_refused(tree, stack):
    remove(tree, USERS)
    chmod(tree, "TRIBBS/MWORK", 0o555)
    return Fault(user=NOBODY)


def users_unknown_unit(tree, stack):
    remove(tree, USERS)
    os.mknod(tree.root / USERS, 0o666 | 0o020000, os.makedev(240, 0))  # no driver behind it
    tree.users_path = tree.root / "USERS.NOT"  # the node cannot be read back
    return Fault()


def users_short_write(tree, stack):
    # The file size limit cuts the first flag write after its first byte: a real partial write.
    limit = LOCK_OFFSET + 1
    changed = bytearray(b"".join(RECORDS))
    changed[LOCK_OFFSET] = 1
    return Fault(prefix=["prlimit", f"--fsize={limit}"], changes={USERS: bytes(changed)})


def users_call_fails(name, error, nth=1, location=None, changes=None):
    """The nth call of that name on the user file fails, in the step at location when given."""
    def arrange(tree, stack):
        return Fault(prefix=inject(first_call(tree, name, USERS, nth), error=error),
                     location=location, changes=changes or {})
    return arrange


def users_lock_fails(name, error):
    """The user file's open-file lock (fcntl) or BSD lock (flock) fails as on a file system that
    cannot lock."""
    def arrange(tree, stack):
        call = lock_call(tree, name, tree.root / USERS)
        lay_out(tree)
        return Fault(prefix=inject(call, error=error))
    return arrange


def close_fails(path, error, location):
    """The first close of the file fails, once the entry is written."""
    def arrange(tree, stack):
        entry = log_entry(b"03-14-2026", deleted=len(SWEPT), locked=len(SWEPT))
        return Fault(prefix=[*STRACE, "-f", "-qq", "-o", "/dev/null", "-P", str(tree.root / path),
                             "-e", "trace=close", "-e", f"inject=close:error={error}:when=1"],
                     frozen=True, changes={LOG: OLD_LOG + entry}, location=location)
    return arrange


def users_read_only_mount(tree, stack):
    read_only(stack, tree, "TRIBBS/MWORK")
    return Fault()


def users_unreadable_expiry(tree, stack):
    records = [RECORDS[0], user_record(b"%1/01/26", 10), RECORDS[3]]
    tree.write_users(records)
    return Fault(changes={USERS: swept_users(records, {0})})


# Run log ----------------------------------------------------------------------------------------

def log_at(path):
    def arrange(tree, stack):
        tree.write_config(log=path)
        return Fault()
    return arrange


def users_by_full_path(tree, stack):
    """The user file's full DOS path, through a "." and a "..", as the log."""
    root = "C:" + str(tree.root).replace("/", "\\")
    tree.write_config(log=root + "\\TRIBBS\\.\\MWORK\\..\\MWORK\\USERS.DAT")
    return Fault()


def log_link(kind):
    def arrange(tree, stack):
        link = tree.root / "LINK.DAT"
        if kind == "symbolic":
            link.symlink_to(tree.root / USERS)
        else:
            os.link(tree.root / USERS, link)
        tree.write_config(log="LINK.DAT")
        return Fault()
    return arrange


def log_read_only_mount(tree, stack):
    (tree.root / "LOGS").mkdir()
    (tree.root / "LOGS" / LOG).write_bytes(OLD_LOG)
    read_only(stack, tree, "LOGS")
    tree.write_config(log="LOGS\\" + LOG)
    return Fault()


def log_created_on_read_only_mount(tree, stack):
    (tree.root / "LOGS").mkdir()
    read_only(stack, tree, "LOGS")
    tree.write_config(log="LOGS\\" + LOG)
    return Fault()


def log_is_directory(tree, stack):
    (tree.root / "LOGS").mkdir()
    tree.write_config(log="LOGS")
    return Fault()


def log_out_of_inodes(tree, stack):
    tmpfs(stack, tree, "LOGS", "size=64k,nr_inodes=1")
    tree.write_config(log="LOGS\\" + LOG)
    return Fault()


def log_creation_refused(tree, stack):
    remove(tree, LOG)
    chmod(tree, USERS, 0o666)
    (tree.root / "LOGS").mkdir(mode=0o755)
    tree.write_config(log="LOGS\\" + LOG)
    return Fault(user=NOBODY)


def log_disk_full(tree, stack):
    filled_tmpfs(stack, tree, "LOGS")
    tree.write_config(log="LOGS\\" + LOG)
    return Fault()


def log_created_on_full_disk(tree, stack):
    filled_tmpfs(stack, tree, "LOGS", log=False)
    tree.write_config(log="LOGS\\" + LOG)
    return Fault(changes={"LOGS/" + LOG: b""})


def log_disk_full_part_way(tree, stack):
    """Room for the first bytes of the entry: the disk takes them, and the run cuts them off
    again, so the log is as it was."""
    tmpfs(stack, tree, "LOGS", "size=4k")
    (tree.root / "LOGS" / LOG).write_bytes(b"x" * 4000)
    tree.write_config(log="LOGS\\" + LOG)
    return Fault(frozen=True)


def log_short_write(tree, stack):
    # A long log, so that the limit lies past every flag write of the small user file; the
    # entry's one write at the close is then cut after ten bytes, which the run cuts off again.
    tree.log_path.write_bytes(OLD_LOG * 20)
    return Fault(prefix=["prlimit", f"--fsize={len(OLD_LOG) * 20 + 10}"])


def log_write_fails(tree, stack):
    # The entry is handed over in one write when it is synced.
    return Fault(prefix=inject(first_call(tree, "pwrite64", LOG), error="EIO"),
                 location="1700:0064")


def created_log_write_fails(tree, stack):
    """The log is made, and its one write fails: the empty file stays."""
    remove(tree, LOG)
    call = first_call(tree, "pwrite64", LOG)
    remove(tree, LOG)
    return Fault(prefix=inject(call, error="EIO"), changes={LOG: b""})


def log_no_free_handle(tree, stack):
    # The descriptor limit set just above the user file's: none is left for the log. On the host's
    # clock (the records' dates hold on any day), since the descriptors libfaketime keeps open
    # depend on what earlier runs of the same process number left in /dev/shm.
    users = first_call(tree, "pread64", USERS, clock=None)
    return Fault(prefix=["prlimit", f"--nofile={users.descriptor + 1}"], clock=None)


# How far a failing run came: a failure of the configuration shows nothing but its report; one
# of the user file or before the sweep writes leaves every file as it was; any later one keeps the
# flags the completed sweep wrote.
CONFIG, USER_FILE, SWEPT_ALREADY = "config", "user file", "swept already"

# (row, arrange, report text, how far the run came)
ROWS = [
    ("config missing", removed("QALSWEEP.CFG"), "File not found", CONFIG),
    ("config links to nothing", config_dangling, "File not found", CONFIG),
    ("config is a directory", config_directory, "Path/File access error", CONFIG),
    ("config unreadable", config_unreadable, "Path/File access error", CONFIG),
    ("config read fails", config_read_error, "Device I/O error", CONFIG),
    ("config reads would block", config_reads_fail("EAGAIN"), "Permission denied", CONFIG),
    ("config empty", config_bytes_only(b""), "Input past end of file", CONFIG),
    ("config eight items", config_bytes_only(EIGHT_LINES), "Input past end of file", CONFIG),
    ("config Ctrl-Z inside", config_bytes_only(CTRL_Z_INSIDE), "Input past end of file",
     CONFIG),
    ("config LF-only lines", config_bytes_only(LF_ONLY), "Input past end of file", CONFIG),
    ("config LF NUL CR", config_bytes_only(LF_NUL_CR), "Input past end of file", CONFIG),
    ("config level beyond 16 bits", config_items(level="32768"), "Overflow", CONFIG),
    ("config level below 16 bits", config_items(level="-32769"), "Overflow", CONFIG),
    ("config level rounds beyond 16 bits", config_items(level="32767.5"), "Overflow", CONFIG),
    ("config grace beyond single", config_items(grace="1E39"), "Overflow", CONFIG),
    ("config number beyond double", config_items(grace="1e400"), "Overflow", CONFIG),
    ("config type mark", config_items(level="1.5%"), "Type mismatch", CONFIG),
    ("config type mark on grace", config_items(grace="1.5%"), "Type mismatch", CONFIG),
    ("config based level with type mark", config_items(level="&H10000%"), "Type mismatch",
     CONFIG),
    ("config long type mark", config_items(grace="&H80000000&"), "Type mismatch", CONFIG),
    # User file.
    ("users directory missing", removed("TRIBBS"), "Path not found", USER_FILE),
    ("users MWORK missing", removed("TRIBBS/MWORK"), "Path not found", USER_FILE),
    ("users every opening refused", users_refused, "Path/File access error", USER_FILE),
    ("users creation out of inodes", users_out_of_inodes, "Too many files", USER_FILE),
    ("users creation refused", users_creation_refused, "Path/File access error", USER_FILE),
    ("users links into a missing directory", dangling(USERS, "../NODIR/USERS.DAT"),
     "Path not found", USER_FILE),
    ("users link loop", dangling(USERS, "USERS.DAT"), "Path/File access error", USER_FILE),
    ("users unknown unit", users_unknown_unit, "Device unavailable", USER_FILE),
    # Opened read-only, the first flag write is refused; opened write-only, the first read.
    ("users read-only file", owned_with_mode(USERS, 0o444), "Path/File access error", USER_FILE),
    ("users write-only file", owned_with_mode(USERS, 0o222), "Path/File access error", USER_FILE),
    ("users read-only mount", users_read_only_mount, "Permission denied", USER_FILE),
    ("users short write", users_short_write, "Disk full", USER_FILE),
    ("users read fails", users_call_fails("pread64", "EIO", location="1400:0040"),
     "Device I/O error", USER_FILE),
    ("users level read fails", users_call_fails("pread64", "EIO", 2, "1400:0044"),
     "Device I/O error", USER_FILE),
    ("users write fails", users_call_fails("pwrite64", "EIO", location="1400:0050"),
     "Device I/O error", USER_FILE),
    ("users delete-word write fails",
     users_call_fails("pwrite64", "EIO", 2, "1400:0054",
                      {USERS: with_words(b"".join(RECORDS), {0}, delete=0)}),
     "Device I/O error", USER_FILE),
    ("users write-protected", users_call_fails("pwrite64", "EROFS"), "Permission denied",
     USER_FILE),
    ("users write refused", users_call_fails("pwrite64", "EACCES"), "Path/File access error",
     USER_FILE),
    ("users expiry type mark", users_unreadable_expiry, "Type mismatch", USER_FILE),
    # Without its lock nothing would guard the user file against another sweep.
    ("users cannot be locked: ENOLCK", users_lock_fails("fcntl", "ENOLCK"),
     "Path/File access error", USER_FILE),
    ("users cannot be locked: EINVAL", users_lock_fails("fcntl", "EINVAL"),
     "Path/File access error", USER_FILE),
    ("users cannot be locked: EOPNOTSUPP", users_lock_fails("fcntl", "EOPNOTSUPP"),
     "Path/File access error", USER_FILE),
    ("users BSD lock refused: ENOLCK", users_lock_fails("flock", "ENOLCK"),
     "Path/File access error", USER_FILE),
    # A log that is the user file under another name is found before the sweep writes.
    ("log is the user file", log_at("tribbs\\mwork\\users.dat"), "File already open",
     USER_FILE),
    ("log is the user file in capitals", log_at("TRIBBS\\MWORK\\USERS.DAT"), "File already open",
     USER_FILE),
    ("log is the user file by slashes", log_at("tribbs/mwork/users.dat"), "File already open",
     USER_FILE),
    ("log is the user file by a full path", users_by_full_path, "File already open", USER_FILE),
    ("log links to the user file", log_link("symbolic"), "File already open", USER_FILE),
    ("log is a hard link to the user file", log_link("hard"), "File already open", USER_FILE),
    # Any other fault of the run log: the sweep is complete by then and keeps its flags.
    ("log directory missing", log_at("NODIR\\SWEEP.LOG"), "Path not found", SWEPT_ALREADY),
    ("log read-only mount", log_read_only_mount, "Permission denied", SWEPT_ALREADY),
    ("log created on a read-only mount", log_created_on_read_only_mount, "Permission denied",
     SWEPT_ALREADY),
    # Read-write and write-only refused; write-only granted, which a log cannot do with.
    ("log read-only file", owned_with_mode(LOG, 0o444), "Path/File access error", SWEPT_ALREADY),
    ("log write-only file", owned_with_mode(LOG, 0o222), "Path/File access error", SWEPT_ALREADY),
    ("log is a directory", log_is_directory, "Path/File access error", SWEPT_ALREADY),
    ("log names a directory", log_at("TRIBBS\\"), "Path/File access error", SWEPT_ALREADY),
    ("log names a missing directory", log_at("NEWDIR\\"), "Path not found", SWEPT_ALREADY),
    ("log names a missing directory by a slash", log_at("newdir/"), "Path not found",
     SWEPT_ALREADY),
    ("log creation out of inodes", log_out_of_inodes, "Too many files", SWEPT_ALREADY),
    ("log creation refused", log_creation_refused, "Path/File access error", SWEPT_ALREADY),
    ("log links into a missing directory", dangling(LOG, "NODIR/SWEEP.LOG"), "Path not found",
     SWEPT_ALREADY),
    ("log link loop", dangling(LOG, "SWEEP.LOG"), "Path/File access error", SWEPT_ALREADY),
    ("log disk full", log_disk_full, "Disk full", SWEPT_ALREADY),
    ("log created on a full disk", log_created_on_full_disk, "Disk full", SWEPT_ALREADY),
    ("log disk full part-way", log_disk_full_part_way, "Disk full", SWEPT_ALREADY),
    ("log short write", log_short_write, "Disk full", SWEPT_ALREADY),
    ("log write fails", log_write_fails, "Device I/O error", SWEPT_ALREADY),
    ("created log's write fails", created_log_write_fails, "Device I/O error", SWEPT_ALREADY),
    ("log device fails", log_at("/dev/full"), "Device I/O error", SWEPT_ALREADY),
    # A close that fails is a failure of that file, with the number of its error.
    ("log close I/O error", close_fails(LOG, "EIO", "1700:0060"), "Device I/O error",
     SWEPT_ALREADY),
    ("log close disk full", close_fails(LOG, "ENOSPC", "1700:0060"), "Disk full", SWEPT_ALREADY),
    ("users close I/O error", close_fails(USERS, "EIO", "1100:000B"), "Device I/O error",
     SWEPT_ALREADY),
    ("users close over quota", close_fails(USERS, "EDQUOT", "1100:000B"), "Disk full",
     SWEPT_ALREADY),
    # Serial port settings that no port takes are refused before any port is looked for.
    ("log serial speed refused", log_at('"COM1:9601,N,8,1"'), "Bad file name", SWEPT_ALREADY),
    ("log serial option refused", log_at('"COM2:9600,N,8,1,RS"'), "Bad file name",
     SWEPT_ALREADY),
    ("log serial parity refused", log_at('"COM1:9600,X,8,1"'), "Bad file name", SWEPT_ALREADY),
    ("log no free handle", log_no_free_handle, "Path/File access error", SWEPT_ALREADY),
]

# Path names, for the user file's directory and for the log.
BAD_NAMES = [
    ("control character", "TRI\x01BBS", "Bad file name"),
    ("forbidden character", "TRI|BBS", "Bad file name"),
    ("plus sign", "TRI+BBS", "Bad file name"),
    ("second colon", "C:TRI:BBS", "Bad file name"),
    ("wildcard", "TRI*BBS", "Bad file name"),
    ("question mark", "TRIBB?", "Bad file name"),
    ("above the root", "\\..\\..\\TRIBBS", "Bad file name"),
    ("longer than 129", "\\" + "A" * 130, "Bad file name"),
    ("longer than 129 before a ..", "\\" + "A" * 130 + "\\..\\TRIBBS", "Bad file name"),
    ("semicolon", "TRIBBS;OLD", "Bad file name"),
    ("colon at the end", "C:\\TRIBBS:", "Bad file name"),
    ("relative above the root", "..\\..\\..\\TRIBBS", "Bad file name"),
    ("relative longer than 129", "TRIBBS\\" + "X" * 120, "Bad file name"),
    ("relative longer than 129 before a ..", "X" * 130 + "\\..\\TRIBBS", "Bad file name"),
    ("no such drive", "1:TRIBBS", "Device unavailable"),
    ("no such drive before the root", "1:\\TRIBBS", "Device unavailable"),
    ("drive that is no letter", "#:SWEEP.LOG", "Device unavailable"),
    ("device before a path", "lpt2:\\TRIBBS", "Bad file mode"),
]


def under_read_only_root(arrange):
    """The row run where only its tree may be written: a bad name above the tree, taken by a
    fault, could reach the machine's root."""
    def wrapped(tree, stack):
        fault = arrange(tree, stack)
        fault.prefix = read_only_root(tree) + fault.prefix
        return fault
    return wrapped


for label, name, text in BAD_NAMES:
    ROWS.append((f"users {label}", under_read_only_root(config_items(bbs=name)), text, USER_FILE))
    ROWS.append((f"log {label}", under_read_only_root(log_at(name)), text, SWEPT_ALREADY))


def device_text(name):
    return "Device unavailable" if name.upper().startswith("PIPE") else "Bad file mode"


# The built-in devices in several spellings; a serial port is a log's target, never a directory.
for name in ["kybd:", "KYBD:", "scrn:", "Cons:", "cons:", "lpt1:", "LPT1:", "LPT2:", "lpt2:",
             "lpt3:", "com1:", "COM1:", "com2:", "COM2:9600,N,8,1", "pipe:", "PIPE:", "Pipe:"]:
    ROWS.append((f"users {name}", config_items(bbs=name), device_text(name), USER_FILE))
for name in ["KYBD:", "kybd:", "SCRN:", "Scrn:", "CONS:", "LPT1:", "lpt1:", "LPT2:", "LPT3:",
             "PIPE:"]:
    ROWS.append((f"log {name}", log_at(name), device_text(name), SWEPT_ALREADY))


def created_mode():
    umask = os.umask(0)
    os.umask(umask)
    return stat.S_IFREG | 0o666 & ~umask


# A run that fails before the sweep writes makes no log either: those rows run again without one.
CASES = [(*row, True) for row in ROWS] + [
    (f"{row[0]}, no log", *row[1:], False) for row in ROWS if row[3] != SWEPT_ALREADY]


@needs_root()
@pytest.mark.parametrize("arrange,text,stage,old_log", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_fault_gives_its_report_and_changes_nothing_else(tree, arrange, text, stage, old_log):
    lay_out(tree)
    with ExitStack() as stack:
        fault = arrange(tree, stack)
        if not old_log:
            tree.log_path.unlink()
        before = snapshot(tree.root)
        result = tree.run(fault.clock, fault.prefix, fault.user, fault.frozen)
        after = snapshot(tree.root)

    assert_failure(result, text, fault.location)
    if stage == CONFIG:
        assert result.output.startswith(report(text)), result
        assert len(result.output) == len(report(text, "0000:0000")), result
    expected = dict(before)
    changes = dict(fault.changes)
    if stage == SWEPT_ALREADY:
        changes.setdefault(USERS, swept_users())
    for path, data in changes.items():
        kind, mode, _ = before.get(path, ("file", created_mode(), None))
        expected[path] = (kind, mode, data)
    assert after.keys() == expected.keys(), "files appeared or vanished"
    for path in expected:
        assert after[path] == expected[path], f"{path} changed"


def full_ext4(stack, tree, old_log):
    """The log alone on a small ext4 of 4,096-byte blocks on a loop device, every free block
    taken by a filler: the entry's write fills what is left of the log's last block and no
    more. The way the run is made, and the step that makes room again."""
    image = tree.root.parent / (tree.root.name + ".img")
    with open(image, "wb") as empty:
        empty.truncate(8 << 20)
    stack.callback(image.unlink)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096", str(image)], check=True)
    disk = stack.enter_context(mounted(tree.root / "LOGS",
                                       stack.enter_context(loop_device(image))))
    tree.log_path = disk / LOG
    tree.log_path.write_bytes(old_log)
    tree.write_config(log="LOGS\\" + LOG)
    filler = disk / "FILLER"
    with open(filler, "wb", buffering=0) as out:
        for chunk in (1 << 16, 4096, 1):
            try:
                while True:
                    out.write(b"\xff" * chunk)
            except OSError:
                pass
    subprocess.run(["sync", "-f", str(disk)], check=True)
    return [], filler.unlink


def fsize_limit(stack, tree, old_log):
    """A file-size limit 40 bytes past the log's end; no limit for the next run."""
    tree.log_path.write_bytes(old_log)
    return ["prlimit", f"--fsize={len(old_log) + 40}"], lambda: None


# The log's bytes end 40 bytes short of a 4,096-byte block, the last of them an end-of-file mark
# or not; an entry is longer.
TORN_BASE = b"x" * (4096 - 40)
TORN = [("file-size limit", fsize_limit, b""),
        ("file-size limit, Ctrl-Z at the end", fsize_limit, b"\x1a"),
        ("nearly full ext4", full_ext4, b""),
        ("nearly full ext4, Ctrl-Z at the end", full_ext4, b"\x1a")]


@needs_root()
@pytest.mark.parametrize("arrange, mark", [row[1:] for row in TORN], ids=[row[0] for row in TORN])
def test_a_log_write_failing_part_way_leaves_the_log_as_it_was(tree, arrange, mark):
    """The entry's write is taken only in part: the run cuts the log back to where the entry
    began, puts back the end-of-file mark it overwrote and reports the full disk; the next run,
    with room, appends one whole entry."""
    lay_out(tree)
    tree.log_path.unlink()
    kept = TORN_BASE[:len(TORN_BASE) - len(mark)]
    with ExitStack() as stack:
        prefix, make_room = arrange(stack, tree, kept + mark)
        before = snapshot(tree.root)
        failed = tree.run(prefix=prefix)
        after = snapshot(tree.root)
        make_room()
        again = tree.run()
        log = tree.log()
    assert_failure(failed, "Disk full")
    expected = dict(before)
    expected[USERS] = before[USERS][:2] + (swept_users(),)
    assert after == expected
    assert again.status == 0, again
    assert log == kept + log_entry(b"03-14-2026", deleted=len(SWEPT), locked=len(SWEPT))


@pytest.mark.parametrize("target", ["/dev/full", "closed pipe"])
def test_failed_screen_writes_are_ignored(tree, target):
    """Every screen write fails, the refreshes after each hundred records too, and the run still
    completes."""
    lay_out(tree)
    records = RECORDS * 38
    tree.write_users(records)
    if target == "closed pipe":
        reader, writer = os.pipe()
        os.close(reader)
        output = os.fdopen(writer, "wb")
    else:
        output = open(target, "wb")
    with output:
        completed = subprocess.run(tree.command(frozen=True), cwd=tree.root,
                                   env=tree.environment(), stdin=subprocess.DEVNULL,
                                   stdout=output, stderr=subprocess.PIPE, timeout=120)
    assert completed.returncode == 0, completed.stderr
    swept = [index for index in range(len(records)) if index % len(RECORDS) in SWEPT]
    assert tree.users() == swept_users(records, swept)
    assert tree.log() == OLD_LOG + log_entry(b"03-14-2026", deleted=len(swept),
                                              locked=len(swept))


# (row, the configuration's items, the location of the step that runs out)
MEMORY_ROWS = [
    ("first item", dict(data=b"x" * (64 << 20) + b"\r\n" + config_bytes()), "1200:0011"),
    ("log path", dict(log="L" * (64 << 20)), "1200:0019"),
]


@not_in_this_build(sanitized(), "the address sanitizer reserves more than the limit")
@pytest.mark.large
@pytest.mark.parametrize("items,location", [row[1:] for row in MEMORY_ROWS],
                         ids=[row[0] for row in MEMORY_ROWS])
def test_memory_exhausted_while_a_text_grows(tree, items, location):
    """An item of 64 MB read under a 32 MB address-space limit: 14 "Out of string space" at the
    step of that item."""
    lay_out(tree)
    tree.write_config(**items)
    before = snapshot(tree.root)
    result = tree.run(prefix=["prlimit", f"--as={32 << 20}"])
    assert result.output.endswith(report("Out of string space", location))
    assert_failure(result, "Out of string space")
    assert snapshot(tree.root) == before


def sync_fails(call, nth, error):
    return [*STRACE, "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}",
            "-e", f"inject={call}:error={error}:when={nth}"]


# (row, the failing sync, the run log removed first, report text and the failing step's location,
# whether the entry was written)
SYNC_ROWS = [
    ("users sync I/O error", ("fdatasync", 1, "EIO"), False, "Device I/O error", "1400:003C",
     False),
    ("users sync disk full", ("fdatasync", 1, "ENOSPC"), False, "Disk full", "1400:003C", False),
    ("users sync over quota", ("fdatasync", 1, "EDQUOT"), False, "Disk full", "1400:003C", False),
    ("users sync not possible", ("fdatasync", 1, "EINVAL"), False, None, None, True),
    ("log sync I/O error", ("fdatasync", 2, "EIO"), False, "Device I/O error", "1700:0064", True),
    ("log sync disk full", ("fdatasync", 2, "ENOSPC"), False, "Disk full", "1700:0064", True),
    ("created log's directory sync", ("fsync", 1, "EIO"), True, "Device I/O error", "1700:0024",
     False),
]


@pytest.mark.parametrize("sync,fresh_log,text,location,entry", [row[1:] for row in SYNC_ROWS],
                         ids=[row[0] for row in SYNC_ROWS])
def test_a_failed_sync_is_a_failure_of_that_file(tree, sync, fresh_log, text, location, entry):
    """The flag words are synced before the log is opened, the entry before the run ends, and a
    created log's directory when it is made; a sync that cannot be made at all is no failure."""
    lay_out(tree)
    if fresh_log:
        tree.log_path.unlink()
    result = tree.run(prefix=sync_fails(*sync))
    if text is None:
        assert result.status == 0, result
    else:
        assert_failure(result, text, location)
    assert result.users == swept_users()
    old = b"" if fresh_log else OLD_LOG
    if entry:
        assert result.log.startswith(old) and result.log.count(b"\r\n") == old.count(b"\r\n") + 5
    else:
        assert result.log == old
