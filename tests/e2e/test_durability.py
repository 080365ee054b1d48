"""What a crash leaves: a power cut right after a run that ended well loses none of its writes,
and a run killed at any moment leaves every record with its old words or its new ones."""

import fcntl
import os
import shutil
import signal
import struct
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from contextlib import contextmanager
from random import Random

import pytest

from conftest import (RECORD_SIZE, Tree, entries, log_entry, loop_device, mounted, needs_root,
                      SEED, scratch_directory, user_record)

# The ext4 shutdown request, as a power cut: nothing more reaches the disk, not even the journal.
EXT4_IOC_SHUTDOWN = 0x8004587D   # _IOR('X', 125, __u32)
EXT4_GOING_FLAGS_NOLOGFLUSH = 2
OLD_LOG = log_entry(b"03-13-2026")


def power_cut(mount):
    directory = os.open(mount, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.ioctl(directory, EXT4_IOC_SHUTDOWN, struct.pack("I", EXT4_GOING_FLAGS_NOLOGFLUSH))
    finally:
        os.close(directory)


@contextmanager
def board_on_a_disk(tree):
    """A board on a fresh ext4 disk of 64 MB, whose power is cut once the case's steps are done;
    what reached the disk is kept as a copy of its image for after_the_power_cut."""
    image = tree.root / "disk.img"
    with open(image, "wb") as empty:
        empty.truncate(64 << 20)
    subprocess.run(["mkfs.ext4", "-q", "-F", str(image)], check=True)
    mount = tree.root / "disk"
    with loop_device(image) as device:
        with mounted(mount, device):
            yield Tree(mount)
            power_cut(mount)
            # A copy, not the mount itself: that may live on (shut down) in any mount namespace
            # copied from ours meanwhile.
            shutil.copyfile(image, tree.root / "after.img")


@contextmanager
def after_the_power_cut(tree):
    """The board as board_on_a_disk's power cut left it on the disk."""
    with loop_device(tree.root / "after.img") as device:
        with mounted(tree.root / "after", device):
            yield Tree(tree.root / "after")


# (case, user file records or None for none at all, old log or None for none)
POWER_CUTS = [
    ("new log", 20_000, None),
    ("log appended to", 20_000, OLD_LOG),
    ("user file created", None, OLD_LOG),
]


@needs_root()
@pytest.mark.large
@pytest.mark.parametrize("count, old", [case[1:] for case in POWER_CUTS],
                         ids=[case[0] for case in POWER_CUTS])
def test_power_cut_after_the_run_keeps_every_write(tree, count, old):
    with board_on_a_disk(tree) as board:
        board.write_config()
        if count is None:
            board.users_path.parent.mkdir(parents=True)
        else:
            board.write_users(user_record(expiry=b"01/01/20") * count)
        if old is not None:
            board.log_path.write_bytes(old)
        subprocess.run(["sync", "-f", str(board.root)], check=True)
        result = board.run()
    assert result.status == 0, result
    with after_the_power_cut(tree) as after:
        users, log = after.users(), after.log()
    swept = count or 0
    assert users == user_record(expiry=b"01/01/20", lock=1, delete=1) * swept
    assert entries(log, old or b"") == [(swept, swept)]


KILLED_RECORDS = 200_000
KILLS = 20
KILLING_WORKERS = 8
EXPIRED_RECORDS = {index for index in range(502) if index % 3 != 1}


def killed_users():
    """Two of three users expired, every record with a fill of its own, the current ones with
    words the sweep must not touch."""
    def record(index):
        fill = bytes([index % 251])
        if index in EXPIRED_RECORDS:
            return user_record(b"01/01/20", fill=fill)
        return user_record(b"12/31/99", lock=7, delete=9, fill=fill)

    block = [record(index) for index in range(502)]
    whole, rest = divmod(KILLED_RECORDS, len(block))
    return b"".join(block) * whole + b"".join(block[:rest])


def written_prefix(now, swept):
    """How many leading bytes of the file the sweep's writes have made what they become."""
    size, at = 1 << 16, 0
    while at < len(now) and now[at:at + size] == swept[at:at + size]:
        at += size
    while at < len(now) and at < len(swept) and now[at] == swept[at]:
        at += 1
    return at


@pytest.mark.large
def test_killed_at_any_moment_every_record_holds_old_or_new_words(tree):
    original = killed_users()
    tree.write_config()
    tree.write_users(original)
    started = time.monotonic()
    # On the host's clock, as the killed runs: the fixed clock's preloaded library leaves its
    # shared memory in /dev/shm behind when killed. The records' dates hold on any day.
    result = tree.run(clock=None)
    duration = time.monotonic() - started
    assert result.status == 0, result
    swept = result.users
    expired = sum(1 for index in range(KILLED_RECORDS) if index % 502 in EXPIRED_RECORDS)
    assert entries(result.log) == [(expired, expired)]

    def kill_at(moment):
        """A run in a tree of its own, killed that long after its start."""
        board = Tree(scratch_directory(large=True))
        try:
            board.write_config()
            board.write_users(original)
            run = subprocess.Popen(board.command(clock=None), cwd=board.root,
                                   env=board.environment(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            try:
                time.sleep(moment)
                run.send_signal(signal.SIGKILL)
            finally:
                run.wait(timeout=120)
            where = f"killed {moment:.3f} s into a run of {duration:.3f} s (seed {SEED})"
            assert run.returncode in (-signal.SIGKILL, 0), where
            assert sorted(p.name for p in board.root.iterdir()) in (
                ["QALSWEEP.CFG", "TRIBBS"], ["QALSWEEP.CFG", "SWEEP.LOG", "TRIBBS"]), where
            assert board.log() in (None, b"") or entries(board.log()) == [(expired, expired)], \
                where
            assert sorted(p.name for p in board.users_path.parent.iterdir()) == ["USERS.DAT"], \
                where
            # The flag writes go in file order: some first of them are made, the others not at
            # all, and no other byte changes.
            now = board.users()
            reached = written_prefix(now, swept)
            assert now == swept[:reached] + original[reached:], \
                f"{where}: the file differs after record {reached // RECORD_SIZE}"
        finally:
            shutil.rmtree(board.root, ignore_errors=True)

    # A few kills at a time, each in its own tree, so that the twenty take a few runs' time.
    with ThreadPoolExecutor(KILLING_WORKERS) as pool:
        draws = Random(SEED)
        list(pool.map(kill_at, sorted(draws.uniform(0, duration) for _ in range(KILLS))))
