"""What test runs leave behind when they are ended before their cleanup, found and undone: a
ctest timeout kills a test's processes, but not the tmux servers they started, the mounts and
loop devices they made or the directories they filled. Every scratch directory of a test run is
named for the process that made it, qsNAMEPID.RANDOM (qs12345.a1b2c3, qsbin12345.x9y8z7), in
the temporary directory or on the tmpfs the large cases use, and so is what a case keeps beside
its tree (qs12345.a1b2c3.trace); one whose process has ended is a leftover. Each is undone in
turn: the tmux servers whose sockets lie in it are ended with the processes in their panes, the
processes still working in it killed, its mounts undone and its loop devices detached (the
deepest first), and then it is removed. A process that runs under libfaketime and is killed
leaves the library's shared memory in /dev/shm; it goes with the process wherever this module
ends one, and after a killed run (whose start its qsrun directory marks) with every process
that has ended since, whoever started it.

Run as a script (ctest's cleanup after every test run) it undoes every leftover, names what it
undid and fails only when something could not be undone; conftest.py calls clean() for its own
directories when its run ends, and end_processes() for what a case that ran out of time left
running."""

import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

NAME = re.compile(r"^qs[a-z]*(\d+)\.\w{6,8}(?:\.\w+)?$")
# The directory a run makes first and leaves empty: its time is the run's start.
RUN_MARK = "qsrun"
SHARED_MEMORY = Path("/dev/shm")
# Where scratch directories are made: the temporary directory, and the tmpfs of the large cases.
BASES = [Path(tempfile.gettempdir()), Path("/tmp"), SHARED_MEMORY]
# libfaketime's semaphore and shared memory, named for the process that made them.
CLOCK_STATE = re.compile(r"^(?:sem\.faketime_sem|faketime_shm)_(\d+)$")
# How long a killed process may take to be gone.
END_WAIT = 10


def is_running(pid):
    """Whether the process is there and has not ended (a zombie has)."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def scratch_entries(owners=None):
    """The scratch directories, and the files beside them, of the given processes, or of every
    process that has ended."""
    found = []
    for base in dict.fromkeys(BASES):
        try:
            entries = list(base.iterdir())
        except OSError:
            continue
        for entry in entries:
            match = NAME.match(entry.name)
            if match is None:
                continue
            pid = int(match.group(1))
            if (pid in owners) if owners is not None else not is_running(pid):
                found.append(entry)
    return found


def is_below(path, directory):
    return path == directory or path.startswith(directory + "/")


def parents():
    """Each running process's parent."""
    found = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                found[int(entry.name)] = int(fields[1])
            except (OSError, IndexError, ValueError):
                pass
    return found


def descendants(pid):
    """Every process below the given one, children before their own."""
    children = {}
    for child, parent in parents().items():
        children.setdefault(parent, []).append(child)
    found, pending = [], list(children.get(pid, []))
    while pending:
        child = pending.pop(0)
        found.append(child)
        pending += children.get(child, [])
    return found


def runs_under_libfaketime(pid):
    try:
        return b"libfaketime" in Path(f"/proc/{pid}/environ").read_bytes()
    except OSError:
        return False


def remove_clock_state(pid):
    for name in (f"sem.faketime_sem_{pid}", f"faketime_shm_{pid}"):
        (SHARED_MEMORY / name).unlink(missing_ok=True)


def end_processes(pids):
    """Kills the processes and waits until they are gone; what each one that ran under
    libfaketime made in /dev/shm goes with it, as at its own exit. The processes ended."""
    pids = [pid for pid in pids if pid != os.getpid() and is_running(pid)]
    faked = {pid for pid in pids if runs_under_libfaketime(pid)}
    ended = []
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
            ended.append(pid)
        except OSError:
            pass
    deadline = time.monotonic() + END_WAIT
    while any(is_running(pid) for pid in ended) and time.monotonic() < deadline:
        time.sleep(0.01)
    for pid in faked:
        remove_clock_state(pid)
    return ended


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


def tmux_server(socket):
    """The process id of the tmux server listening on the socket, or None."""
    try:
        shown = subprocess.run(["tmux", "-S", str(socket), "display", "-p", "#{pid}"],
                               capture_output=True, text=True, check=False, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return int(shown.stdout) if shown.returncode == 0 and shown.stdout.strip().isdigit() else None


def end_tmux_server(socket):
    """Ends the processes in the server's panes, then the server. Whether there was one."""
    server = tmux_server(socket)
    if server is None:
        return False
    end_processes(descendants(server))
    subprocess.run(["tmux", "-S", str(socket), "kill-server"], capture_output=True, check=False)
    end_processes([server])
    return True


def working_below(root):
    """The processes whose current directory or program lies below root."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        for link in ("cwd", "exe"):
            try:
                if is_below(os.readlink(entry / link), root):
                    found.append(int(entry.name))
                    break
            except OSError:
                pass
    return found


def make_removable(function, path, _):
    """A tree that a test made unwritable (a directory of mode 555 or 0) is opened up again."""
    parent = os.path.dirname(path)
    for entry in (parent, path):
        try:
            os.chmod(entry, stat.S_IRWXU, follow_symlinks=False)
        except OSError:
            pass
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    else:
        os.unlink(path)


def undo(directory):
    """Ends, unmounts, detaches and removes what lies in the directory; what it did, as lines,
    and whether every step of it succeeded. A file is removed."""
    done = []
    root = str(directory)
    if directory.is_symlink() or not directory.is_dir():
        directory.unlink(missing_ok=True)
        return [f"removed {root}"], True
    for socket in sorted(directory.rglob("*.sock")):
        if end_tmux_server(socket):
            done.append(f"ended the tmux server of {socket}")
    for pid in end_processes(working_below(root)):
        done.append(f"killed process {pid}, working in {root}")
    for point in sorted((p for p in mount_points() if is_below(p, root)), key=len, reverse=True):
        unmounted = subprocess.run(["umount", "-l", point], capture_output=True, check=False)
        if unmounted.returncode == 0:
            done.append(f"unmounted {point}")
    for device, back in loop_devices():
        if is_below(back, root):
            if subprocess.run(["losetup", "-d", device], capture_output=True,
                              check=False).returncode == 0:
                done.append(f"detached {device} from {back}")
    if any(is_below(point, root) for point in mount_points()):
        done.append(f"left {root}: a mount below it could not be undone")
        return done, False
    try:
        shutil.rmtree(directory, onerror=make_removable)
    except OSError as error:
        done.append(f"left {root}: {error}")
        return done, False
    done.append(f"removed {root}")
    return done, True


def clock_state_of_ended_runs(since):
    """The shared memory of libfaketime made since that moment by processes that have ended."""
    found = []
    for entry in SHARED_MEMORY.iterdir():
        match = CLOCK_STATE.match(entry.name)
        try:
            if match and entry.lstat().st_ctime >= since and not is_running(int(match.group(1))):
                found.append(entry)
        except OSError:
            pass
    return found


def clean(owners=None):
    """Undoes the scratch directories of the given processes, or those of ended processes and
    the shared memory of the clock they left: lines of what it did, and whether all went."""
    done, complete = [], True
    entries = scratch_entries(owners)
    starts = [entry.stat().st_mtime for entry in entries if entry.name.startswith(RUN_MARK)]
    for entry in entries:
        lines, undone = undo(entry)
        done += lines
        complete = complete and undone
    if owners is None and starts:
        for entry in clock_state_of_ended_runs(min(starts)):
            entry.unlink(missing_ok=True)
            done.append(f"removed {entry}, libfaketime's of a process of a killed run")
    return done, complete


if __name__ == "__main__":
    lines, complete = clean()
    for line in lines:
        print(f"leftovers: {line}")
    if not lines:
        print("leftovers: none")
    sys.exit(0 if complete else 1)
