"""The key prompt in a real terminal: the report, the empty line, the prompt, the wait for any
key, and the terminal's settings put back however the wait ends."""

import os
import shutil
import signal
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import DEFAULT_CLOCK, Terminal, Tree, scratch_directory, user_record
from test_screen import has_ended, held_program

PROMPT = "Hit any key to return to system"


def start_without_config(tree, terminal, before="", clock=DEFAULT_CLOCK):
    terminal.start(tree.command(clock=clock), tree.environment(), tree.root, before=before,
                   after=f"stty -a > {terminal.directory / 'stty-after'};")
    terminal.wait_for_text(PROMPT)
    terminal.wait_for_key_wait()


def assert_still_waiting(terminal):
    # Not a timing test: a program that did not wait would have ended long before this.
    time.sleep(0.5)
    assert terminal.status() is None, terminal.text()


@pytest.mark.parametrize("key", ["x", "Enter", "C-c", "C-\\", "C-z", "C-s", "Escape", "Up"])
def test_missing_configuration_prompts_and_any_key_ends(tree, terminal, key):
    start_without_config(tree, terminal)
    lines = terminal.text().split("\n")
    assert lines[0] == ""
    assert lines[1].startswith("File not found in module QALSW100 at address ")
    assert len(lines[1]) == len("File not found in module QALSW100 at address 0000:0000")
    assert lines[2] == ""
    assert lines[3] == PROMPT
    assert terminal.cursor()[:2] == (4, len(PROMPT) + 1)
    settings = terminal.settings()
    assert "-icanon" in settings and "-echo" in settings
    assert_still_waiting(terminal)
    terminal.send(key)
    assert terminal.wait_for_status() == 53
    # The key is not echoed and the prompt's line is ended.
    assert terminal.text().split("\n")[3] == PROMPT
    assert terminal.cursor()[:2] == (5, 1)
    after = (terminal.directory / "stty-after").read_text().split()
    assert "icanon" in after and "echo" in after and "isig" in after


def test_keys_pressed_before_the_prompt_are_discarded(tree, terminal):
    terminal.start(tree.command(), tree.environment(), tree.root, before="sleep 1;")
    # The key waits in the terminal's input while sh sleeps, as a key typed ahead would.
    terminal.send("y")
    terminal.wait_for_text(PROMPT)
    terminal.wait_for_key_wait()
    assert_still_waiting(terminal)
    terminal.send("n")
    assert terminal.wait_for_status() == 53


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP])
def test_signal_during_the_wait_puts_the_settings_back(tree, terminal, number):
    # On the host's clock: the fixed clock's preloaded library would leave its shared memory in
    # /dev/shm behind the signal.
    start_without_config(tree, terminal, clock=None)
    assert "-icanon" in terminal.settings()
    os.kill(terminal.pid(), number)
    assert terminal.wait_for_status() == 128 + number
    after = (terminal.directory / "stty-after").read_text().split()
    assert "icanon" in after and "echo" in after and "isig" in after


# (redirection, report on the terminal?): a redirected handle means no prompt and no wait.
@pytest.mark.parametrize("redirect,on_screen", [("< /dev/null", True), ("> output", False)])
def test_redirected_handle_means_no_prompt(tree, terminal, redirect, on_screen):
    terminal.start(tree.command(), tree.environment(), terminal.directory, redirect=redirect)
    assert terminal.wait_for_status() == 53
    screen = terminal.text()
    assert PROMPT not in screen
    assert ("File not found in module QALSW100 at address " in screen) == on_screen
    if not on_screen:
        output = (terminal.directory / "output").read_bytes()
        assert output.startswith(b"\r\nFile not found in module QALSW100 at address ")
        assert len(output) == len(b"\r\nFile not found in module QALSW100 at address 0000:0000\r\n")


def held_at_the_log(tree, terminal, seconds, error=None):
    """The run started in the pane, held that long at its first read of the log, the end scan
    (the sweep over, its screen handed to the terminal), then failed there with error when one
    is given; the terminal's settings are noted once the pane's command has ended. Returns the
    program's process id once it is held, or, for a hold that ends in an error, once the
    screen it is held with is shown."""
    fault = f"inject=pread64:delay_enter={seconds}s" + (f":error={error}" if error else "")
    prefix = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", str(tree.log_path),
              "-e", "trace=pread64", "-e", fault + ":when=1"]
    terminal.start(tree.command(prefix=prefix, clock=None), tree.environment(), tree.root,
                   before="exec 2>/dev/null;",
                   after=f"stty -a > {terminal.directory / 'stty-after'};")
    if error is not None:
        # A call that is to fail is no longer the read it was in /proc while it is held.
        terminal.wait_for_text("Expired Users Locked Out: 150")
        return None
    held = lambda: (terminal.pid_path.exists() and terminal.pid_path.read_text().strip()
                    and held_program(terminal.pid(), str(tree.log_path)))
    terminal.wait_for(held, "the hold")
    return held()


def held_board(tree):
    tree.write_config()
    tree.write_users([user_record(expiry=b"01/01/20")] * 150)
    tree.log_path.write_bytes(b"an earlier entry\r\n")


def screen_of_a_held_failure(tree, terminal, keys):
    """The cells and the cursor a held run leaves at its key prompt, the keys typed while it
    was held; the terminal's settings during the hold and after the run."""
    held_board(tree)
    held_at_the_log(tree, terminal, 3, error="EIO")
    during = terminal.settings()
    for key in keys:
        terminal.send(key)
    terminal.wait_for_text(PROMPT)
    shown = terminal.cells(), terminal.cursor(), terminal.text()
    assert_still_waiting(terminal)
    terminal.send("x")
    assert terminal.wait_for_status() == 57
    after = (terminal.directory / "stty-after").read_text().split()
    return shown, during, after


def test_keys_typed_during_the_run_are_not_echoed(tree, terminal, tmp_path):
    """Keys typed while the run works wait unseen, as on DOS: the screen, the report's row and
    the prompt are exactly those of the run without them, and the key wait, which discards
    them, still waits for a key of its own. The echo is back after the run. The run without
    keys is held side by side with the one they are typed into, in a board of its own."""
    reference_tree = Tree(scratch_directory())
    reference_terminal = Terminal(tmp_path)
    try:
        with ThreadPoolExecutor(2) as pool:
            without = pool.submit(screen_of_a_held_failure, reference_tree, reference_terminal, [])
            shown, during, after = screen_of_a_held_failure(tree, terminal,
                                                            ["z", "Enter", "q", "C-d"])
            reference, _, _ = without.result()
    finally:
        reference_terminal.close()
        shutil.rmtree(reference_tree.root)
    assert shown == reference
    assert "-echo" in during and "-echoctl" in during and "icanon" in during
    lines = shown[2].split("\n")
    # The cursor stood on row 13, below the frame: the report is on row 14.
    assert lines[13].startswith("Device I/O error in module QALSW100 at address ")
    assert lines[14:16] == ["", PROMPT]
    assert "echo" in after and "echoctl" in after and "icanon" in after


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP])
def test_a_signal_during_the_run_puts_the_echo_back(tree, terminal, number):
    held_board(tree)
    program = held_at_the_log(tree, terminal, 3600)
    assert "-echo" in terminal.settings()
    os.kill(program, number)
    # The tracer lets the program go on, and the signal ends it. The pane's shell goes on as
    # soon as the tracer has ended, so the settings are read once the program has ended too.
    os.kill(terminal.pid(), signal.SIGKILL)
    terminal.wait_for_status()
    terminal.wait_for(lambda: has_ended(program), "the program's end")
    after = terminal.settings()
    assert "echo" in after and "echoctl" in after and "icanon" in after and "isig" in after
