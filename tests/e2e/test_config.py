"""The configuration file seen from outside: a file that cannot be opened or read, or that holds
too few or unfit items, ends the run before anything is touched."""

import os

import pytest

from conftest import NOBODY, assert_report, config_bytes, needs_root, user_record

EIGHT_LINES = config_bytes().rsplit(b"\r\n", 2)[0] + b"\r\n"


def expired_users():
    return [user_record(expiry=b"01/01/20", level=5), user_record(expiry=b"12/31/25", level=10)]


def entries(tree):
    return sorted(str(path.relative_to(tree.root)) for path in tree.root.rglob("*"))


@pytest.mark.parametrize("data, text, number", [
    (EIGHT_LINES, "Input past end of file", 62),
    (b"", "Input past end of file", 62),
    (config_bytes()[:30] + b"\x1a" + config_bytes(), "Input past end of file", 62),
    (b"a\nb\n1\nTRIBBS\n10\n0\nYES\nYES\nSWEEP.LOG\n", "Input past end of file", 62),
    (config_bytes(level=32768), "Overflow", 6),
    (config_bytes(level=-32769), "Overflow", 6),
    (config_bytes(level="32767.5"), "Overflow", 6),
    (config_bytes(grace="1E39"), "Overflow", 6),
    (config_bytes(grace="1.5%"), "Type mismatch", 13),
    (config_bytes(level="&H10000%"), "Type mismatch", 13),
], ids=["eight lines", "empty", "Ctrl-Z inside", "LF-only lines", "level 32768", "level -32769",
        "level rounds to 32768", "grace beyond single", "grace with %", "based level with %"])
def test_unfit_configuration_touches_nothing(tree, data, text, number):
    tree.write_config(data)
    tree.write_users(expired_users())
    before = entries(tree)
    result = tree.run()
    assert result.status == number
    assert_report(result.output, text)
    assert result.users == b"".join(expired_users())
    assert entries(tree) == before


def test_configuration_that_is_a_directory_is_access_error(tree):
    (tree.root / "QALSWEEP.CFG").mkdir()
    result = tree.run()
    assert result.status == 75
    assert_report(result.output, "Path/File access error")


def test_dangling_configuration_link_is_file_not_found(tree):
    (tree.root / "QALSWEEP.CFG").symlink_to(tree.root / "gone")
    result = tree.run()
    assert result.status == 53
    assert_report(result.output, "File not found")


@needs_root()
def test_unreadable_configuration_is_access_error(tree):
    tree.write_config()
    os.chmod(tree.root / "QALSWEEP.CFG", 0)
    result = tree.run(user=NOBODY)
    assert result.status == 75
    assert_report(result.output, "Path/File access error")


@pytest.mark.parametrize("error, text, number", [
    ("EIO", "Device I/O error", 57),
    ("EAGAIN", "Permission denied", 70),
])
def test_failing_read_of_the_configuration(tree, error, text, number):
    tree.write_config()
    tree.write_users(expired_users())
    prefix = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", "QALSWEEP.CFG", "-e", "trace=read",
              "-e", f"inject=read:error={error}"]
    result = tree.run(prefix=prefix)
    assert result.status == number
    assert_report(result.output, text)
    assert result.users == b"".join(expired_users())
    assert result.log is None
