"""The user file seen from outside: where it is looked for, creation, the device names, and a
file of more records than a 16-bit count holds."""

import re
import shutil
import subprocess

import pytest

from conftest import (FAKETIME_LIBRARY, PROGRAM, RECORD_SIZE, entries, log_entry,
                      needs_root, user_record, words)

EXPIRED = user_record()
CURRENT = user_record(expiry=b"12/31/30")
SWEPT = (1, 1)
UNTOUCHED = (0, 0)


# (symbolic links below the tree: where each is and what it names, ROOT standing for the tree;
# the file the run makes)
@pytest.mark.parametrize("links,made", [
    ([], "TRIBBS/MWORK/USERS.DAT"),
    ([("TRIBBS/MWORK/USERS.DAT", "../../DATA/USERS.DAT")], "DATA/USERS.DAT"),
    ([("TRIBBS/MWORK/USERS.DAT", "ROOT/DATA/U.DAT")], "DATA/U.DAT"),
    ([("TRIBBS/MWORK/USERS.DAT", "../../LINK"), ("LINK", "DATA/U.DAT")], "DATA/U.DAT"),
], ids=["missing", "dangling link", "absolute dangling link", "chain of links"])
def test_missing_users_dat_is_created_empty(tree, links, made):
    """A symbolic link whose target does not exist has the target made, as a missing file."""
    (tree.root / "TRIBBS" / "MWORK").mkdir(parents=True)
    (tree.root / "DATA").mkdir()
    for link, target in links:
        (tree.root / link).symlink_to(target.replace("ROOT", str(tree.root)))
    tree.write_config()
    result = tree.run()
    assert result.status == 0, result
    assert (tree.root / made).read_bytes() == b""
    assert all((tree.root / link).is_symlink() for link, _ in links)
    assert entries(result.log) == [(0, 0)]


@pytest.mark.parametrize("bbs", ["TRIBBS", "TRIBBS\\", "TRIBBS/"])
def test_trailing_separator_forms_open_the_same_file(tree, bbs):
    tree.write_users([EXPIRED, CURRENT])
    tree.write_config(bbs=bbs)
    result = tree.run()
    assert result.status == 0, result
    assert [words(result.users, k) for k in range(2)] == [SWEPT, UNTOUCHED]


def copy_program_with_libraries(root):
    """The program, the clock library, env that preloads it and what they load, at their own
    paths below root."""
    files = {PROGRAM, FAKETIME_LIBRARY, "/usr/bin/env"}
    for binary in list(files):
        listing = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
        files.update(re.findall(r"(/\S+) \(0x", listing))
    for name in files:
        target = root / name.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(name, target)


@needs_root()
@pytest.mark.parametrize("bbs", ["", "\\", "C:\\", "c:/", "C:"])
def test_empty_directory_names_mwork_at_the_root(tree, bbs):
    # The root must be a directory of our own: the tree becomes the program's whole file system.
    copy_program_with_libraries(tree.root)
    tree.users_path = tree.root / "MWORK" / "USERS.DAT"
    tree.write_users([EXPIRED])
    tree.write_config(bbs=bbs)
    # A sanitizer build reads /proc, so the run's own mount namespace lends it one.
    script = 'mkdir -p "$1/proc" && mount -t proc proc "$1/proc" && exec /usr/sbin/chroot "$@"'
    result = tree.run(prefix=["unshare", "-m", "sh", "-c", script, "sh", str(tree.root)])
    assert result.status == 0, result
    assert words(result.users, 0) == SWEPT
    assert result.log == log_entry(b"03-14-2026", deleted=1, locked=1)


def test_every_record_of_a_large_file_is_swept(tree):
    # 65,537 records: a 16-bit count would see one record, or none at 65,536.
    count = 65537
    tree.write_users(user_record(level=100) * (count - 1) + EXPIRED)
    tree.write_config()
    result = tree.run()
    assert result.status == 0, result
    assert words(result.users, count - 1) == SWEPT
    assert words(result.users, 0) == UNTOUCHED
    assert len(result.users) == count * RECORD_SIZE
    assert entries(result.log) == [(1, 1)]
