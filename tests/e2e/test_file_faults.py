"""Faults made with real means (an unprivileged user, tiny and read-only tmpfs mounts, errors
injected into system calls), each checked for what it must leave unchanged."""

import contextlib
import errno
import os
import shutil
import subprocess

import pytest

from conftest import NOBODY, assert_report, log_entry, needs_root, user_record, words

EXPIRED = user_record()
CURRENT = user_record(expiry=b"12/31/30")
SWEPT = (1, 1)
UNTOUCHED = (0, 0)
OLD_LOG = b"an earlier entry\r\n"
ENTRY = log_entry(b"03-14-2026", deleted=1, locked=1)


@contextlib.contextmanager
def tmpfs(path, options):
    path.mkdir(parents=True, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(path)], check=True)
    try:
        yield path
    finally:
        subprocess.run(["umount", str(path)], check=True)


def fill(directory, name="FILLER"):
    """Writes into the directory until its file system has no room left."""
    filler = os.open(directory / name, os.O_WRONLY | os.O_CREAT)
    try:
        while os.write(filler, b"\0" * 4096) > 0:
            pass
    except OSError as error:
        assert error.errno == errno.ENOSPC
    finally:
        os.close(filler)


def fill_inodes(directory):
    number = 0
    while True:
        try:
            (directory / f"F{number}").touch()
        except OSError as error:
            assert error.errno == errno.ENOSPC
            return
        number += 1


def give_tree_to(tree, user):
    for path in [tree.root, *tree.root.rglob("*")]:
        os.chown(path, user, user)


@needs_root()
@pytest.mark.parametrize("target, mode", [
    ("users", 0o444),   # opened read-only; the first flag write is refused
    ("users", 0o222),   # opened write-only; the first read is refused
    ("log", 0o444),     # read-write and write-only refused
    ("log", 0o222),     # write-only granted, which a log cannot do with
])
def test_file_the_unprivileged_user_may_not_use(tree, target, mode):
    tree.write_users([CURRENT, EXPIRED, EXPIRED])
    tree.log_path.write_bytes(OLD_LOG)
    tree.write_config()
    give_tree_to(tree, NOBODY)
    (tree.users_path if target == "users" else tree.log_path).chmod(mode)
    before = tree.users()
    result = tree.run(user=NOBODY)
    assert result.status == 75
    assert_report(result.output, "Path/File access error")
    assert result.log == OLD_LOG
    if target == "users":
        assert result.users == before
    else:
        assert [words(result.users, k) for k in range(3)] == [UNTOUCHED, SWEPT, SWEPT]


@needs_root()
@pytest.mark.parametrize("old_log_size", [None, 4000])
def test_log_on_a_full_disk(tree, old_log_size):
    """A one-page tmpfs: either full before the log is created, or with room for only part of
    the entry after an old log. What the disk took stays; the user flags stay written."""
    tree.write_users([EXPIRED, CURRENT])
    tree.write_config(log="DISK\\SWEEP.LOG")
    with tmpfs(tree.root / "DISK", "size=4k") as disk:
        old = b"x" * old_log_size if old_log_size else b""
        if old_log_size:
            (disk / "SWEEP.LOG").write_bytes(old)
        else:
            fill(disk)
        result = tree.run()
        log = (disk / "SWEEP.LOG").read_bytes()
    assert result.status == 61
    assert_report(result.output, "Disk full")
    assert [words(result.users, k) for k in range(2)] == [SWEPT, UNTOUCHED]
    assert log.startswith(old)
    if old_log_size:
        taken = log[len(old):]
        assert len(taken) == 4096 - old_log_size
        assert taken == ENTRY[:len(taken)]
    else:
        assert log == b""


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
@pytest.mark.parametrize("when, expected, log", [
    (1, [UNTOUCHED, UNTOUCHED, UNTOUCHED], None),   # the first lock word
    (3, [SWEPT, UNTOUCHED, UNTOUCHED], None),       # the second record's lock word
    (4, [SWEPT, (1, 0), UNTOUCHED], None),          # its delete word
    (7, [SWEPT, SWEPT, SWEPT], b""),                # the log's one hand-over
])
def test_io_error_in_a_write(tree, when, expected, log):
    tree.write_users([EXPIRED, EXPIRED, EXPIRED])
    tree.write_config()
    result = tree.run(prefix=["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                              "-e", f"inject=pwrite64:error=EIO:when={when}"])
    assert result.status == 57
    assert_report(result.output, "Device I/O error")
    assert [words(result.users, k) for k in range(3)] == expected
    assert result.log == log


@needs_root()
@pytest.mark.parametrize("existing", [True, False])
def test_log_on_a_read_only_mount(tree, existing):
    tree.write_users([EXPIRED])
    tree.write_config(log="DISK\\SWEEP.LOG")
    with tmpfs(tree.root / "DISK", "size=64k") as disk:
        if existing:
            (disk / "SWEEP.LOG").write_bytes(OLD_LOG)
        subprocess.run(["mount", "-o", "remount,ro", str(disk)], check=True)
        result = tree.run()
        names = sorted(p.name for p in disk.iterdir())
        log = (disk / "SWEEP.LOG").read_bytes() if existing else None
    assert result.status == 70
    assert_report(result.output, "Permission denied")
    assert words(result.users, 0) == SWEPT
    assert names == (["SWEEP.LOG"] if existing else [])
    assert log == (OLD_LOG if existing else None)


@needs_root()
@pytest.mark.parametrize("full", ["TRIBBS/MWORK", "LOGS"])
def test_directory_without_room_for_another_file(tree, full):
    """A missing USERS.DAT or log in a directory whose file system has no inode left."""
    (tree.root / "LOGS").mkdir()
    tree.write_config(log="LOGS\\SWEEP.LOG")
    with tmpfs(tree.root / full, "nr_inodes=2") as directory:
        fill_inodes(directory)
        if full == "LOGS":
            tree.write_users([EXPIRED])
        result = tree.run()
        created = (directory / ("USERS.DAT" if full != "LOGS" else "SWEEP.LOG")).exists()
    assert result.status == 67
    assert_report(result.output, "Too many files")
    assert not created
    if full == "LOGS":
        assert words(result.users, 0) == SWEPT
