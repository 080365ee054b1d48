#!/usr/bin/env python3
"""Builds a demonstration TriBBS tree and runs the sweep on it.

    tools/demo.py PROGRAM [DIR]     make DIR (default demo/), run PROGRAM there
                                    and show what changed
    tools/demo.py --make-only DIR   only make the tree
    tools/demo.py -h | --help       show this text and do nothing else

The tree holds QALSWEEP.CFG, TRIBBS/MWORK/USERS.DAT with 250 users, and the run
log goes to SWEEP.LOG. Expiry dates are set around today's date, so a run always
finds some expired users. An earlier demonstration tree in DIR is made anew; any
other DIR that exists is refused and left as it is."""

import datetime
import random
import shutil
import struct
import subprocess
import sys
from pathlib import Path

RECORD_SIZE = 256
# The file that marks a directory as a tree this tool made, and so one it may remove again.
MARKER = ".qalsweep-demo"
CONFIG = (b"Quellmark demonstration board\r\nSysop\r\n1\r\nTRIBBS\r\n10\r\n30\r\n"
          b"NO\r\nYES\r\nSWEEP.LOG\r\n")


def expiry_text(day):
    return f"{day.month:02d}/{day.day:02d}/{day.year % 100:02d}".encode()


def demo_record(number, rng, today):
    """A user record: name and other fields filled in, expiry and level varied."""
    record = bytearray(rng.randbytes(RECORD_SIZE))
    record[0:25] = f"Demo User {number:03d}".encode().ljust(25, b"\0")
    kind = number % 10
    if kind in (0, 1, 2):      # long expired
        day = today - datetime.timedelta(days=rng.randint(40, 300))
        expiry = expiry_text(day)
    elif kind == 3:            # inside the 30 days of grace
        expiry = expiry_text(today - datetime.timedelta(days=rng.randint(1, 29)))
    elif kind == 4:            # blank: the sweep counts it as expired
        expiry = b" " * 8
    else:                      # still paid up
        expiry = expiry_text(today + datetime.timedelta(days=rng.randint(1, 400)))
    record[109:117] = expiry
    level = 100 if number % 7 == 0 else rng.choice([0, 5, 10])
    record[133:135] = struct.pack("<h", level)
    record[147:151] = struct.pack("<hh", 0, 0)
    return bytes(record)


class NotADemoTree(Exception):
    pass


def make_demo(directory, today=None):
    directory = Path(directory)
    today = today or datetime.date.today()
    if directory.is_symlink() or directory.exists():
        marker = directory / MARKER
        if directory.is_symlink() or not directory.is_dir() or marker.is_symlink() \
                or not marker.is_file():
            raise NotADemoTree(
                f"{directory} exists and is not a demonstration tree made by this tool (it has "
                f"no {MARKER}); it was left as it is: name a directory that does not exist")
        shutil.rmtree(directory)
    (directory / "TRIBBS" / "MWORK").mkdir(parents=True)
    (directory / MARKER).write_text("A demonstration tree of tools/demo.py, which may remove it "
                                    "and make it anew.\n")
    (directory / "QALSWEEP.CFG").write_bytes(CONFIG)
    rng = random.Random(1996)
    users = b"".join(demo_record(n, rng, today) for n in range(1, 251))
    (directory / "TRIBBS" / "MWORK" / "USERS.DAT").write_bytes(users)
    return directory


def changed_records(before, after):
    for index in range(len(before) // RECORD_SIZE):
        base = index * RECORD_SIZE
        old = before[base:base + RECORD_SIZE]
        new = after[base:base + RECORD_SIZE]
        if old != new:
            yield index + 1, old, new


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    try:
        if len(argv) == 3 and argv[1] == "--make-only":
            make_demo(argv[2])
            return 0
        if len(argv) not in (2, 3) or argv[1].startswith("-"):
            print(__doc__, file=sys.stderr)
            return 2
        program = Path(argv[1]).resolve()
        directory = make_demo(argv[2] if len(argv) == 3 else "demo")
    except NotADemoTree as refusal:
        print(f"{Path(argv[0]).name}: {refusal}", file=sys.stderr)
        return 2
    users = directory / "TRIBBS" / "MWORK" / "USERS.DAT"
    before = users.read_bytes()
    status = subprocess.run([str(program)], cwd=directory).returncode
    after = users.read_bytes()
    print(f"qalsweep exited with status {status}")
    log = directory / "SWEEP.LOG"
    if log.exists():
        print(f"\nNew entry in {log}:")
        sys.stdout.write(log.read_bytes().decode("latin-1").replace("\r\n", "\n"))
    print(f"\nRecords changed in {users}:")
    print(" record  expiry    level  lock  delete")
    for number, old, new in changed_records(before, after):
        level = struct.unpack_from("<h", old, 133)[0]
        lock_old, delete_old = struct.unpack_from("<hh", old, 147)
        lock_new, delete_new = struct.unpack_from("<hh", new, 147)
        expiry = old[109:117].decode("latin-1")
        print(f"{number:7d}  {expiry!r:10} {level:5d}  {lock_old}->{lock_new}  {delete_old}->{delete_new}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
