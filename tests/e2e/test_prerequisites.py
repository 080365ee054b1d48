"""A missing test tool stops the suite before its first case with one line that names the tool's
Debian package and the command that installs it."""

import os
import subprocess
import sys

from conftest import HERE
from prerequisites import INSTALL, NEEDED


def without_commands(tmp_path, *arguments):
    """Python run where no command can be found."""
    empty = tmp_path / "bin"
    empty.mkdir(exist_ok=True)
    return subprocess.run([sys.executable, *arguments], env={"PATH": str(empty)}, cwd=tmp_path,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)


def test_one_line_names_every_missing_command_with_its_package(tmp_path):
    completed = without_commands(tmp_path, str(HERE / "prerequisites.py"))
    assert completed.returncode == 1 and completed.stderr == ""
    (line,) = completed.stdout.splitlines()
    assert line.startswith("missing test tools: tmux (Debian package tmux); ")
    assert line.endswith(f"; install them with {INSTALL}")
    groups = line.removeprefix("missing test tools: ")
    for kind, name, package, root_only in NEEDED:
        if kind == "command" and (os.geteuid() == 0 or not root_only):
            names = groups[:groups.index(f" (Debian package {package})")].split("; ")[-1]
            assert name in names.split(", "), name
        else:
            assert name not in line, name


def test_the_suite_stops_before_its_first_case(tmp_path):
    line = without_commands(tmp_path, str(HERE / "prerequisites.py")).stdout.strip()
    completed = without_commands(tmp_path, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                                 str(HERE / "test_clock.py"))
    assert completed.returncode == 4 and completed.stdout == ""
    assert completed.stderr.strip().splitlines() == [f"ERROR: {line}"]
