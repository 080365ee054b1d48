"""The run log seen from outside: the entry's bytes, appending, the words that turn it off,
devices and serial ports as targets, and a log path that names the user file itself."""

import os
import re
import select
import termios

import pytest

from conftest import (STRACE, assert_failure, inject, lock_call, log_entry, mounted, needs_root,
                      snapshot, user_record)

EXPIRED = user_record()
SWEPT_RECORD = user_record(lock=1, delete=1)
# The entry of a run at the default clock that swept the one expired user.
ONE_SWEPT = log_entry(b"03-14-2026", deleted=1, locked=1)


def test_entry_byte_for_byte_and_a_second_run_appends(tree):
    tree.write_users([EXPIRED, EXPIRED, EXPIRED])
    tree.write_config(delete="YES", lock="NO")
    first = tree.run(clock="1996-03-14 02:30:05")
    assert first.status == 0, first
    assert first.log == log_entry(b"03-14-1996", b"02:30:05", deleted=3, locked=0)
    tree.write_users([EXPIRED])
    second = tree.run(clock="1996-03-15 23:59:58")
    assert second.status == 0, second
    assert second.log == first.log + log_entry(b"03-15-1996", b"23:59:58", deleted=1,
                                                   locked=0)


# The words that turn the log off, and the null device, which takes the entry and keeps nothing.
@pytest.mark.parametrize("log", ["NO", "No", "nO", "no", "", "/dev/null"])
def test_no_log(tree, log):
    tree.write_users([EXPIRED])
    tree.write_config(log=log)
    result = tree.run()
    assert result.status == 0, result
    assert result.users == SWEPT_RECORD
    assert sorted(p.name for p in tree.root.iterdir()) == ["QALSWEEP.CFG", "TRIBBS"]


# A log on a file system that cannot lock it, as NFS without its lock service or a FUSE file
# system: the entry is written without the lock, as to a device. (lock, error)
UNLOCKABLE = [("fcntl", "ENOLCK"), ("fcntl", "EINVAL"), ("fcntl", "EOPNOTSUPP"),
              ("flock", "ENOLCK"), ("flock", "EOPNOTSUPP")]


@pytest.mark.parametrize("name, error", UNLOCKABLE, ids=[" ".join(row) for row in UNLOCKABLE])
def test_a_log_that_cannot_be_locked_takes_the_entry(tree, name, error):
    old = b"an earlier entry\r\n"
    tree.write_users([EXPIRED])
    tree.write_config()
    tree.log_path.write_bytes(old)
    call = lock_call(tree, name, tree.log_path)
    tree.write_users([EXPIRED])
    tree.log_path.write_bytes(old)
    before = snapshot(tree.root)
    result = tree.run(prefix=inject(call, error=error))
    expected = dict(before)
    expected["TRIBBS/MWORK/USERS.DAT"] = before["TRIBBS/MWORK/USERS.DAT"][:2] + (SWEPT_RECORD,)
    expected["SWEEP.LOG"] = before["SWEEP.LOG"][:2] + (old + ONE_SWEPT,)
    assert result.status == 0, result
    assert snapshot(tree.root) == expected


def test_none_is_a_file_name(tree):
    tree.write_users([EXPIRED])
    tree.write_config(log="NONE")
    result = tree.run()
    assert result.status == 0, result
    assert (tree.root / "NONE").read_bytes() == ONE_SWEPT


# (symbolic links in the tree: where each is and what it names, ROOT standing for the tree)
@pytest.mark.parametrize("links", [
    [("SWEEP.LOG", "LOGS/NEW.LOG")],
    [("SWEEP.LOG", "ROOT/LOGS/NEW.LOG")],
    [("SWEEP.LOG", "LINK"), ("LINK", "LOGS/NEW.LOG")],
], ids=["dangling link", "absolute dangling link", "chain of links"])
def test_dangling_link_as_the_log_has_its_target_created(tree, links):
    tree.write_users([EXPIRED])
    tree.write_config(log="SWEEP.LOG")
    (tree.root / "LOGS").mkdir()
    for link, target in links:
        (tree.root / link).symlink_to(target.replace("ROOT", str(tree.root)))
    result = tree.run()
    assert result.status == 0, result
    assert (tree.root / "LOGS" / "NEW.LOG").read_bytes() == ONE_SWEPT
    assert all((tree.root / link).is_symlink() for link, _ in links)
    assert result.users == SWEPT_RECORD


@needs_root()
def test_a_log_numbered_like_the_user_file_on_another_file_system_is_another_file(tree):
    """Two fresh tmpfs mounts number their files alike: the log on one has the inode number of
    the user file on the other, and is still written."""
    with mounted(tree.root / "TRIBBS" / "MWORK", "-t", "tmpfs", "-o", "size=64k", "tmpfs"), \
            mounted(tree.root / "LOGS", "-t", "tmpfs", "-o", "size=64k", "tmpfs"):
        tree.write_users([EXPIRED])
        tree.log_path = tree.root / "LOGS" / "SWEEP.LOG"
        tree.log_path.write_bytes(b"")
        if os.stat(tree.users_path).st_ino != os.stat(tree.log_path).st_ino:
            pytest.skip("this kernel numbers the files of all tmpfs mounts together")
        tree.write_config(log="LOGS\\SWEEP.LOG")
        result = tree.run()
    assert result.status == 0, result
    assert result.log == ONE_SWEPT
    assert result.users == SWEPT_RECORD


@needs_root()
def test_missing_serial_port_is_device_unavailable(tree):
    tree.write_users([EXPIRED])
    tree.write_config(log="COM1:")
    result = tree.run(prefix=["unshare", "-m", "sh", "-c",
                              'mount -t tmpfs tmpfs /dev && exec "$@"', "sh"])
    assert_failure(result, "Device unavailable")
    assert result.users == SWEPT_RECORD


def read_available(master):
    data = b""
    while select.select([master], [], [], 0.5)[0]:
        chunk = os.read(master, 4096)
        if not chunk:
            break
        data += chunk
    return data


# The parity kept for mark and space: a flag termios names in C but Python does not.
CMSPAR = 0o10000000000
SERIAL_FLAGS = termios.PARODD | termios.CSTOPB | CMSPAR


def requested_settings(trace):
    """The control flags of each setting of a terminal that the traced run asked for."""
    return [set(match.split("|")) for match in re.findall(r"TCSETS, \{.*?c_cflag=([^,]*)",
                                                           trace.read_text())]


@needs_root()
@pytest.mark.parametrize("port, device", [("COM1", "/dev/ttyS0"), ("com2", "/dev/ttyS1")])
# A pseudo-terminal keeps the speed, the stop bits, odd parity and the mark-or-space flag, but
# always reads eight data bits without parity enabled: the run's trace shows what it asked for.
# The port starts at 38400 with two stop bits, which a piece left out keeps.
@pytest.mark.parametrize("options, speed, flags, size, parity", [
    ("9600,N,8,1", termios.B9600, 0, "CS8", False),
    ("1200,E,7,2", termios.B1200, termios.CSTOPB, "CS7", True),
    ("2400,o,8", termios.B2400, termios.PARODD | termios.CSTOPB, "CS8", True),
    ("", termios.B38400, termios.CSTOPB, "CS8", False),
    ("115200,M,5,1", termios.B115200, termios.PARODD | CMSPAR, "CS5", True),
    ("57600,s,6", termios.B57600, CMSPAR | termios.CSTOPB, "CS6", True),
], ids=["9600,N,8,1", "1200,E,7,2", "2400,o,8", "none", "115200,M,5,1", "57600,s,6"])
def test_serial_port_takes_the_lines_ended_by_cr(tree, port, device, options, speed, flags, size,
                                                 parity):
    """A pseudo-terminal stands in for the port: in a mount namespace of the run's own, /dev
    holds only the port, bound to the pseudo-terminal's slave."""
    master, slave = os.openpty()
    try:
        settings = termios.tcgetattr(slave)
        settings[4] = settings[5] = termios.B38400
        settings[2] |= termios.CSTOPB
        termios.tcsetattr(slave, termios.TCSANOW, settings)
        stand_in = tree.root / "PORT"
        stand_in.touch()
        trace = tree.root.parent / (tree.root.name + ".trace")
        script = ('mount --bind "$1" "$2" && mount -t tmpfs tmpfs /dev && : > "$3" && '
                  'mount --bind "$2" "$3" && shift 3 && exec "$@"')
        tree.write_users([EXPIRED])
        tree.write_config(log=f'"{port}:{options}"')  # quoted, as the commas separate items
        try:
            result = tree.run(prefix=["unshare", "-m", "sh", "-c", script, "sh",
                                      os.ttyname(slave), str(stand_in), device,
                                      *STRACE, "-f", "-qq", "-v", "-o", str(trace),
                                      "-e", "trace=ioctl"])
            requested = requested_settings(trace)
            drained = "TCSBRK, 1)" in trace.read_text()
        finally:
            trace.unlink(missing_ok=True)
        assert result.status == 0, result
        assert read_available(master) == log_entry(b"03-14-2026", deleted=1, locked=1,
                                                    end=b"\r")
        after = termios.tcgetattr(slave)
        assert after[5] == speed
        assert after[2] & SERIAL_FLAGS == flags
        assert after[2] & termios.CLOCAL
        assert not after[1] & termios.OPOST
        assert len(requested) == 1 and size in requested[0], requested
        assert ("PARENB" in requested[0]) == parity, requested
        assert drained, "the entry was not drained"
        assert result.users == SWEPT_RECORD
    finally:
        os.close(master)
        os.close(slave)
