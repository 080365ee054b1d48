"""The key prompt in a real terminal: the report, the empty line, the prompt, the wait for any
key, and the terminal's settings put back however the wait ends."""

import os
import signal
import time

import pytest

from conftest import DEFAULT_CLOCK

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
