"""A sweep on a terminal ended by SIGTERM or SIGHUP: the terminal is handed back with its
attributes reset and the cursor shown, and the program ends by that signal with nothing written
beyond the records it had come to."""

import os
import signal
import time
from pathlib import Path

import pytest

from conftest import EXPIRY_OFFSET, RECORD_SIZE, hold, user_record, users_call, words

RECORDS = 300
HELD_FROM = 100
RESET = b"\x1b[0m\x1b[?25h"
OLD_LOG = b"an earlier entry\r\n"


def users(lock=0, delete=0):
    return b"".join(user_record(b"01/01/20", lock=lock, delete=delete, fill=bytes([index % 251]))
                    for index in range(RECORDS))


def lay_out(tree):
    tree.write_config()
    tree.write_users(users())
    tree.log_path.write_bytes(OLD_LOG)


def program_pid(tracer):
    """The traced program: strace's only child."""
    children = Path(f"/proc/{tracer}/task/{tracer}/children").read_text().split()
    assert len(children) == 1, children
    return int(children[0])


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_signal_during_the_sweep_hands_the_terminal_back(tree, terminal, number):
    lay_out(tree)
    # Every read from record HELD_FROM on is slowed, so the signal finds the sweep in its loop.
    call = users_call(tree, "pread64", HELD_FROM * RECORD_SIZE + EXPIRY_OFFSET, clock=None)
    lay_out(tree)
    original = users()
    gate, raw = terminal.directory / "go", terminal.directory / "raw"
    # On the host's clock, which the dates hold on any day: the fixed clock's preloaded library
    # would leave its shared memory in /dev/shm behind the signal.
    terminal.start(tree.command(clock=None, prefix=hold(call, 100_000, every=True)),
                   tree.environment(), tree.root,
                   before=f"while [ ! -e {gate} ]; do sleep 0.05; done;",
                   after="printf AFTER;")
    # Everything written to the pane, from before the program's first byte.
    terminal.tmux("pipe-pane", "-o", f"cat >> {raw}")
    gate.touch()
    deadline = time.monotonic() + 60
    while words(tree.users(), HELD_FROM - 1) != (1, 1):
        assert terminal.status() is None and time.monotonic() < deadline, terminal.text()
        time.sleep(0.01)

    os.kill(program_pid(terminal.pid()), number)

    assert terminal.wait_for_status() == 128 + number
    terminal.wait_for_text("AFTER")
    assert terminal.cursor()[2], "the cursor is hidden"
    # What the shell writes next shows the attributes the program left.
    row = next(cells for cells in terminal.cells()
               if "AFTER" in "".join(cell.character for cell in cells))
    at = "".join(cell.character for cell in row).index("AFTER")
    assert [(cell.character, cell.foreground, cell.background) for cell in row[at:at + 5]] == [
        (character, None, None) for character in "AFTER"]
    terminal.wait_for(lambda: raw.exists() and b"AFTER" in raw.read_bytes(), "the pane's output")
    # The program's last bytes; only the shell's word on the signal may follow them.
    written = raw.read_bytes()
    assert RESET in written, written[-300:]
    assert b"\x1b" not in written[written.rindex(RESET) + len(RESET):], written[-300:]
    # The sweep stopped past the held record: the flag writes up to some byte are made, and
    # nothing after it changed.
    now, swept = tree.users(), users(lock=1, delete=1)
    reached = next(at for at in range(len(now) + 1) if now[at:at + 1] != swept[at:at + 1])
    assert reached > HELD_FROM * RECORD_SIZE
    assert now[reached:] == original[reached:]
    assert tree.log() == OLD_LOG
