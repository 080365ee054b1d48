"""What test runs leave behind when they are ended before their cleanup, found and undone: a
ctest timeout kills a test's processes, but not the tmux servers they started, the mounts and
loop devices they made or the directories they filled. Every scratch directory of a test run is
named for the process that made it, qsNAMEPID.RANDOM (qs12345.a1b2c3d4, qsbin12345.x9y8z7w6),
in the temporary directory or on the tmpfs the large cases use; one whose process has ended is
a leftover. Each is undone in turn: the tmux servers whose sockets lie in it are ended, the
processes still working in it killed, its mounts undone and its loop devices detached (the
deepest first), and then it is removed.

Run as a script (ctest's cleanup after every test run) it undoes every leftover and names what
it found; conftest.py calls clean() for its own directories when its run ends."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

NAME = re.compile(r"^qs[a-z]*(\d+)\.\w{6,8}$")
# Where scratch directories are made: the temporary directory, and the tmpfs of the large cases.
BASES = [Path(tempfile.gettempdir()), Path("/tmp"), Path("/dev/shm")]


def is_running(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def scratch_directories(owners=None):
    """The scratch directories of the given processes, or of every process that has ended."""
    found = []
    for base in dict.fromkeys(BASES):
        try:
            entries = list(base.iterdir())
        except OSError:
            continue
        for entry in entries:
            match = NAME.match(entry.name)
            if match is None or not entry.is_dir() or entry.is_symlink():
                continue
            pid = int(match.group(1))
            if (pid in owners) if owners is not None else not is_running(pid):
                found.append(entry)
    return found


def is_below(path, directory):
    return path == directory or path.startswith(directory + "/")


def mount_points():
    """Every mount point of this mount namespace, as /proc/self/mountinfo escapes none."""
    points = []
    for line in Path("/proc/self/mountinfo").read_text().splitlines():
        point = line.split()[4]
        points.append(re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1), 8)), point))
    return points


def loop_devices():
    """(device, backing file) of every loop device."""
    try:
        listing = subprocess.run(["losetup", "-l", "-n", "--raw", "-O", "NAME,BACK-FILE"],
                                 capture_output=True, text=True, check=False).stdout
    except OSError:
        return []
    devices = []
    for line in listing.splitlines():
        name, _, back = line.partition(" ")
        devices.append((name, back.removesuffix(" (deleted)")))
    return devices


def undo(directory):
    """Ends, unmounts, detaches and removes what lies in the directory; what it did, as lines."""
    done = []
    root = str(directory)
    for socket in sorted(directory.rglob("*.sock")):
        ended = subprocess.run(["tmux", "-S", str(socket), "kill-server"], capture_output=True,
                               check=False)
        if ended.returncode == 0:
            done.append(f"ended the tmux server of {socket}")
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            working = os.readlink(entry / "cwd")
        except OSError:
            continue
        if is_below(working, root):
            try:
                os.kill(int(entry.name), signal.SIGKILL)
                done.append(f"killed process {entry.name}, working in {working}")
            except OSError:
                pass
    for point in sorted((p for p in mount_points() if is_below(p, root)), key=len, reverse=True):
        if subprocess.run(["umount", "-l", point], capture_output=True, check=False).returncode == 0:
            done.append(f"unmounted {point}")
    for device, back in loop_devices():
        if is_below(back, root):
            if subprocess.run(["losetup", "-d", device], capture_output=True,
                              check=False).returncode == 0:
                done.append(f"detached {device} from {back}")
    if any(is_below(point, root) for point in mount_points()):
        done.append(f"left {root}: a mount below it could not be undone")
        return done
    shutil.rmtree(directory, ignore_errors=True)
    done.append(f"removed {root}")
    return done


def clean(owners=None):
    """Undoes the scratch directories of the given processes, or those of ended processes."""
    done = []
    for directory in scratch_directories(owners):
        done += undo(directory)
    return done


if __name__ == "__main__":
    lines = clean()
    for line in lines:
        print(f"leftovers: {line}")
    if not lines:
        print("leftovers: none")
    sys.exit(0)
