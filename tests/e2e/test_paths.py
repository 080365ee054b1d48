"""Names as a sysop writes them in QALSWEEP.CFG: the TriBBS directory and the log path in DOS
spelling, in any letter case, as built-in device names, and the names that are refused."""

import fcntl
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import (HERE, NOBODY, PROGRAM, Tree, assert_failure, entries, log_entry, needs_root,
                      snapshot, unwrapped, user_record, with_words, words)

EXPIRED = user_record()
SWEPT = (1, 1)
UNTOUCHED = (0, 0)


def dos_spelling(path):
    return "C:" + str(path).replace("/", "\\")


@pytest.mark.parametrize("bbs, tree_dir", [
    ("TRIBBS", "TRIBBS"),
    ("tribbs\\", "TRIBBS"),
    ("C:TriBBS/", "TRIBBS"),
    (".\\TRIBBS\\..\\TRIBBS", "TRIBBS"),
    ("ROOT\\TRIBBS", "TRIBBS"),
    ("ROOT\\tribbs", "tribbs"),
    ("C:TRIBBS", "tribbs"),
])
def test_tribbs_directory_is_found_in_any_spelling(tree, bbs, tree_dir):
    tree.users_path = tree.root / tree_dir / "mwork" / "users.dat"
    tree.write_users([EXPIRED, EXPIRED])
    tree.write_config(bbs=bbs.replace("ROOT", dos_spelling(tree.root)), log="NO")
    result = tree.run()
    assert result.status == 0, result
    assert [words(result.users, k) for k in range(2)] == [SWEPT, SWEPT]
    assert sorted(p.name for p in tree.root.iterdir()) == ["QALSWEEP.CFG", tree_dir]


@pytest.mark.parametrize("log, existing, written", [
    ("LPT1", None, "LPT1"),
    ("nul", None, "nul"),
    ("sweep.log", "SWEEP.LOG", "SWEEP.LOG"),
    ("Logs\\Sweep.Log", "logs/SWEEP.LOG", "logs/SWEEP.LOG"),
    ("LOGS/NEW.LOG", "logs/", "logs/NEW.LOG"),
    ("C:LOGS\\..\\Sweep.Log", None, "Sweep.Log"),
])
def test_log_path_in_any_spelling(tree, log, existing, written):
    tree.write_users([EXPIRED])
    tree.write_config(log=log)
    old = b"an earlier entry\r\n"
    existing_file = existing is not None and not existing.endswith("/")
    if existing is not None:
        target = tree.root / existing
        (target.parent if existing_file else target).mkdir(parents=True, exist_ok=True)
        if existing_file:
            target.write_bytes(old)
    result = tree.run()
    assert result.status == 0, result
    assert words(result.users, 0) == SWEPT
    data = (tree.root / written).read_bytes()
    if existing_file:
        assert data.startswith(old)
        data = data[len(old):]
    assert entries(data) == [(1, 1)]
    names = {str(p.relative_to(tree.root)) for p in tree.root.rglob("*")}
    assert names - {"QALSWEEP.CFG", "TRIBBS", "TRIBBS/MWORK", "TRIBBS/MWORK/USERS.DAT"} \
        == {written} | ({"logs"} if written.startswith("logs/") else set())


def test_log_path_at_the_full_path_limit(tree):
    tree.write_users([EXPIRED])
    name = "L" * (129 - len(str(tree.root)) - 1)
    tree.write_config(log=name)
    assert tree.run().status == 0
    assert entries((tree.root / name).read_bytes()) == [(1, 1)]
    tree.write_config(log=name + "L")
    result = tree.run()
    assert_failure(result, "Bad file name")
    assert not (tree.root / (name + "L")).exists()


def test_configuration_file_in_lower_case(tree):
    tree.write_users([EXPIRED])
    tree.write_config(log="NO")
    (tree.root / "QALSWEEP.CFG").rename(tree.root / "qalsweep.cfg")
    result = tree.run()
    assert result.status == 0, result
    assert words(result.users, 0) == SWEPT


# Boards under a DOS emulator: the drives mapped through a dosdevices directory beside
# QALSWEEP.CFG, in a temporary home directory. Drive C: is the emulator's drive_c, holding
# TRIBBS; D: another directory; F: a link that names nothing; G: C:\TRIBBS\MWORK again.
DRIVES = {"c:": "drive_c", "D:": "drive_d", "F:": "gone", "G:": "drive_c/TRIBBS/MWORK"}
IN_DRIVE_C = "drive_c/TRIBBS"
# The map as the report names it.
MAP_LINE = ("drives mapped through BOARD/dosdevices: C: DRIVE_C, D: DOSEMU/drive_d,"
            " F: (names nothing), G: DRIVE_C/TRIBBS/MWORK")
OUTSIDE = "board"


def emulator_board(tree, board=IN_DRIVE_C, drives=DRIVES):
    """The tree below home/bbs/.dosemu, QALSWEEP.CFG and dosdevices in board, and the Tree that
    runs there."""
    dosemu = tree.root / "home" / "bbs" / ".dosemu"
    for directory in ("drive_c/TRIBBS/MWORK", "drive_d", board + "/dosdevices"):
        (dosemu / directory).mkdir(parents=True, exist_ok=True)
    for entry, target in drives.items():
        (dosemu / board / "dosdevices" / entry).symlink_to(dosemu / target)
    board_tree = Tree(dosemu / board)
    board_tree.users_path = dosemu / "drive_c" / "TRIBBS" / "MWORK" / "USERS.DAT"
    board_tree.write_users([EXPIRED])
    return dosemu, board_tree


def run_unchanged_but(board_tree, root, changed):
    """Runs the sweep and returns its result, with every entry below root but the user file and
    the changed ones (relative to root) as they were; nothing appears under /TRIBBS."""
    before = snapshot(root)
    result = board_tree.run()
    after = snapshot(root)
    users = str(board_tree.users_path.relative_to(root))
    ignored = {users, *changed}
    assert {k: v for k, v in before.items() if k not in ignored} \
        == {k: v for k, v in after.items() if k not in ignored}, result
    assert not Path("/TRIBBS").exists()
    return result


@pytest.mark.parametrize("board, bbs, log, failure, log_at", [
    (IN_DRIVE_C, "C:\\TRIBBS", "C:\\TRIBBS\\SWEEP.LOG", None, "drive_c/TRIBBS/SWEEP.LOG"),
    (IN_DRIVE_C, "c:\\tribbs\\", "c:/tribbs/sweep.log", None, "drive_c/TRIBBS/sweep.log"),
    # No drive letter, or that of the current drive: from the current directory, C:\TRIBBS.
    (IN_DRIVE_C, ".", "SWEEP.LOG", None, "drive_c/TRIBBS/SWEEP.LOG"),
    (IN_DRIVE_C, "C:.", "C:LOGS\\..\\SWEEP.LOG", None, "drive_c/TRIBBS/SWEEP.LOG"),
    (IN_DRIVE_C, "\\TRIBBS", "..\\SWEEP.LOG", None, "drive_c/SWEEP.LOG"),
    (IN_DRIVE_C, "", "NO", "Path not found", None),  # C:\MWORK
    # Two drives, the log on D:, and D:NAME from D:'s root.
    (IN_DRIVE_C, "C:\\TRIBBS", "D:\\SWEEP.LOG", None, "drive_d/SWEEP.LOG"),
    (IN_DRIVE_C, "C:\\TRIBBS", "D:SWEEP.LOG", None, "drive_d/SWEEP.LOG"),
    # QALSWEEP.CFG outside every drive: a name without a letter is on the host's tree, and
    # C:NAME starts at C:'s root.
    (OUTSIDE, "C:\\TRIBBS", "SWEEP.LOG", None, "board/SWEEP.LOG"),
    (OUTSIDE, "C:TRIBBS", "C:SWEEP.LOG", None, "drive_c/SWEEP.LOG"),
    (OUTSIDE, "TRIBBS", "NO", "Path not found", None),
    # A drive without an entry does not exist; ".." stops at a drive's root.
    (IN_DRIVE_C, "E:\\TRIBBS", "NO", "Device unavailable", None),
    (IN_DRIVE_C, "C:\\TRIBBS", "e:SWEEP.LOG", "Device unavailable", None),
    (IN_DRIVE_C, "..\\..\\TRIBBS", "NO", "Bad file name", None),
    (IN_DRIVE_C, "C:\\TRIBBS", "D:\\..\\drive_c\\SWEEP.LOG", "Bad file name", None),
    # A dangling drive link; the user file through a second drive.
    (IN_DRIVE_C, "F:\\TRIBBS", "NO", "Path not found", None),
    (IN_DRIVE_C, "C:\\TRIBBS", "F:\\SWEEP.LOG", "Path not found", None),
    (IN_DRIVE_C, "C:\\TRIBBS", "G:\\USERS.DAT", "File already open", None),
    # Device names and the kinds of file, as without a map.
    (IN_DRIVE_C, "C:\\TRIBBS", "LPT1:", "Bad file mode", None),
    (IN_DRIVE_C, "C:\\TRIBBS", "D:\\", "Path/File access error", None),
    (IN_DRIVE_C, "C:\\TRIBBS", "C:\\TRIBBS\\MWORK", "Path/File access error", None),
])
def test_board_under_a_dos_emulator(tree, board, bbs, log, failure, log_at):
    dosemu, board_tree = emulator_board(tree, board)
    board_tree.write_config(bbs=bbs, log=log)
    changed = [] if log_at is None else [str(Path(".dosemu", log_at))]
    result = run_unchanged_but(board_tree, tree.root / "home" / "bbs", changed)
    if failure is not None:
        assert_failure(result, failure)
        return
    assert result.status == 0, result
    assert words(result.users, 0) == SWEPT
    assert entries((dosemu / log_at).read_bytes()) == [(1, 1)]


def test_lock_on_the_user_file_of_a_mapped_drive(tree):
    """The same file through the drive's link: a lock another program holds on it refuses the
    run, and the report's shared lock sits beside a shared one."""
    _, board_tree = emulator_board(tree)
    board_tree.write_config(bbs="C:\\TRIBBS", log="NO")
    with open(board_tree.users_path, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_SH | fcntl.LOCK_NB)
        result = board_tree.run()
        assert run_report(board_tree).returncode == 0
    assert_failure(result, "Permission denied")
    assert result.users == EXPIRED


@pytest.mark.parametrize("entry", ["c:", "C:"])
def test_drive_entry_in_either_letter_case(tree, entry):
    dosemu, board_tree = emulator_board(tree, drives={entry: "drive_c"})
    (dosemu / IN_DRIVE_C / "dosdevices").rename(dosemu / IN_DRIVE_C / "DosDevices")
    board_tree.write_config(bbs="C:\\TRIBBS", log="C:\\TRIBBS\\SWEEP.LOG")
    result = board_tree.run()
    assert result.status == 0, result
    assert words(result.users, 0) == SWEPT
    assert entries((dosemu / IN_DRIVE_C / "SWEEP.LOG").read_bytes()) == [(1, 1)]


def test_dos_path_limit_below_a_long_host_directory(tree):
    long_directory = "drive_d/" + "H" * 150
    dosemu, board_tree = emulator_board(tree, drives={"c:": "drive_c", "d:": long_directory})
    (dosemu / long_directory).mkdir()
    name = "L" * (129 - len("D:\\"))
    board_tree.write_config(bbs="C:\\TRIBBS", log="D:\\" + name)
    result = board_tree.run()
    assert result.status == 0, result
    assert entries((dosemu / long_directory / name).read_bytes()) == [(1, 1)]
    board_tree.write_config(bbs="C:\\TRIBBS", log="D:\\" + name + "L")
    result = board_tree.run()
    assert_failure(result, "Bad file name")
    assert sorted(p.name for p in (dosemu / long_directory).iterdir()) == [name]


REPORT = os.environ.get("QALSWEEP_REPORT") or str(Path(PROGRAM).with_name("qalsweep-report"))


def with_host_paths(text, dosemu, board_tree):
    """The text with DRIVE_C, BOARD and DOSEMU replaced by the host paths they stand for."""
    return (text.replace("DRIVE_C", str(dosemu / "drive_c"))
            .replace("BOARD", str(board_tree.root)).replace("DOSEMU", str(dosemu)))


def run_report(board_tree, *arguments):
    return subprocess.run(board_tree.command(program=REPORT) + list(arguments),
                          cwd=board_tree.root, env=board_tree.environment(),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def test_report_shows_the_dos_path_and_the_host_path(tree):
    dosemu, board_tree = emulator_board(tree)
    board_tree.write_config(bbs="C:\\TRIBBS", log="C:\\TRIBBS\\SWEEP.LOG")
    before = snapshot(tree.root)
    listing = run_report(board_tree)
    assert listing.returncode == 0, listing
    lines = listing.stdout.decode().splitlines()
    assert lines[2:4] == ["DOS path  C:\\TRIBBS\\MWORK\\USERS.DAT",
                          "Host path " + str(board_tree.users_path)], lines
    assert "      1      10  \"01/01/26\"" in lines[6]
    document = run_report(board_tree, "--json")
    settings = json.loads(document.stdout)["settings"]
    assert (settings["user_file_dos"], settings["user_file_host"]) \
        == ("C:\\TRIBBS\\MWORK\\USERS.DAT", str(board_tree.users_path))
    assert snapshot(tree.root) == before


@pytest.mark.parametrize("bbs, status, looked_for", [
    ("C:\\NOPE", 76, "looked for C:\\NOPE\\MWORK\\USERS.DAT at DRIVE_C/NOPE/MWORK/USERS.DAT"),
    ("F:\\TRIBBS", 76,
     "looked for F:\\TRIBBS\\MWORK\\USERS.DAT at BOARD/dosdevices/F:/TRIBBS/MWORK/USERS.DAT"),
    ("E:\\TRIBBS", 68, "MAP"),
])
def test_report_names_the_host_path_it_looked_for(tree, bbs, status, looked_for):
    dosemu, board_tree = emulator_board(tree)
    board_tree.write_config(bbs=bbs, log="NO")
    failed = run_report(board_tree)
    expected = with_host_paths(looked_for.replace("MAP", MAP_LINE), dosemu, board_tree)
    assert failed.returncode == status, failed
    assert unwrapped(failed.stderr.decode())[1:] == ["qalsweep-report: " + expected], failed
    sweep = board_tree.run()
    assert sweep.status == status and sweep.output.count(b"\r\n") == 4, sweep


@pytest.mark.parametrize("bbs, log, status, last_line", [
    ("C:\\TRIBBS", "C:\\TRIBBS\\SWEEP.LOG", 0,
     "run log: C:\\TRIBBS\\SWEEP.LOG at DRIVE_C/TRIBBS/SWEEP.LOG is missing: the run creates it"),
    ("C:\\TRIBBS", "C:\\NOPE\\SWEEP.LOG", 76,
     "qalsweep-report: looked for C:\\NOPE\\SWEEP.LOG at DRIVE_C/NOPE/SWEEP.LOG"),
    ("C:\\TRIBBS", "E:\\SWEEP.LOG", 68, "qalsweep-report: " + MAP_LINE),
    ("F:\\TRIBBS", "NO", 76,
     "qalsweep-report: looked for F:\\TRIBBS\\MWORK\\USERS.DAT"
     " at BOARD/dosdevices/F:/TRIBBS/MWORK/USERS.DAT"),
])
def test_check_names_the_drive_map_and_the_host_paths(tree, bbs, log, status, last_line):
    dosemu, board_tree = emulator_board(tree)
    board_tree.write_config(bbs=bbs, log=log)
    last_line, map_line = (with_host_paths(line, dosemu, board_tree)
                           for line in (last_line, MAP_LINE))
    before = snapshot(tree.root)
    check = run_report(board_tree, "--check")
    assert snapshot(tree.root) == before
    assert check.returncode == status, check
    lines = unwrapped(check.stdout.decode())
    assert lines[1] == "drives: " + map_line.removeprefix("drives "), check
    if status == 0:
        assert lines[3].startswith("user file: C:\\TRIBBS\\MWORK\\USERS.DAT at "
                                   + str(board_tree.users_path) + ", 1 record;"), check
        assert lines[5].startswith(last_line), check
    else:
        # The line that names the error stays last, for the nightly examples that pass it on.
        *_, looked_for, failing = unwrapped(check.stderr.decode())
        assert looked_for == last_line, check
        assert failing.startswith(f"qalsweep-report: the run would fail with {status} "), check
    assert board_tree.run().status == status


def readme_recipe(emulator):
    """The commands of the README's recipe for that emulator, as a sysop pastes them."""
    text = (HERE.parents[1] / "README.md").read_text()
    section = text[text.index("## Boards under a DOS emulator"):]
    start = section.index("```sh\n", section.index("\n" + emulator + ":")) + len("```sh\n")
    return section[start:section.index("```", start)]


@pytest.mark.parametrize("emulator, drive_c", [
    ("DOSEMU", ".dosemu/drive_c"),
    ("DOSBox", "dos"),
    ("Wine", ".wine/drive_c"),
])
def test_readme_recipe_in_a_home_directory(tree, emulator, drive_c):
    """The recipe keeps the map out of the emulated drive, where a link back to the drive
    would make a loop for backups to follow: the sweep gets a directory of its own."""
    home = tree.root / "home" / "bbs"
    board = Tree(home / drive_c / "TRIBBS")
    (board.root / "MWORK").mkdir(parents=True)
    board.write_config(bbs="C:\\TRIBBS", log="C:\\TRIBBS\\SWEEP.LOG")
    (board.root / "MWORK" / "USERS.DAT").write_bytes(EXPIRED)
    search = str(Path(REPORT).parent) + ":/usr/bin:/bin"
    recipe = subprocess.run(["sh", "-e", "-c", readme_recipe(emulator)], cwd=tree.root,
                            env={"HOME": str(home), "PATH": search}, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=60)
    assert recipe.returncode == 0, recipe
    users_path = board.root / "MWORK" / "USERS.DAT"
    assert "DOS path  C:\\TRIBBS\\MWORK\\USERS.DAT\nHost path " + str(users_path) \
        in recipe.stdout.decode(), recipe
    # No link in the emulated drive leads back into it.
    drive = home / drive_c
    assert not [path for path in drive.rglob("*") if path.is_symlink()
                and Path(os.path.realpath(path)).is_relative_to(drive)]
    sweep = Tree(home / "tribbs-sweep")
    sweep.users_path = users_path
    sweep.log_path = board.root / "SWEEP.LOG"
    result = sweep.run()
    assert result.status == 0, result
    assert words(result.users, 0) == SWEPT
    assert entries(result.log) == [(1, 1)]
    assert not Path("/TRIBBS").exists()


def test_wines_own_map_through_a_link(tree):
    """dosdevices as a link to Wine's own map, whose c: is relative to it and whose z: is the
    host's root: C: is the deeper drive and holds the current directory."""
    wine = tree.root / "home" / "bbs" / ".wine"
    (wine / "dosdevices").mkdir(parents=True)
    (wine / "dosdevices" / "c:").symlink_to("../drive_c")
    (wine / "dosdevices" / "z:").symlink_to("/")
    board_tree = Tree(wine / "drive_c" / "TRIBBS")
    board_tree.users_path = board_tree.root / "MWORK" / "USERS.DAT"
    board_tree.log_path = board_tree.root / "SWEEP.LOG"
    board_tree.write_users([EXPIRED])
    (board_tree.root / "dosdevices").symlink_to(wine / "dosdevices")
    board_tree.write_config(bbs="\\TRIBBS", log="SWEEP.LOG")
    result = board_tree.run()
    assert result.status == 0, result
    assert words(result.users, 0) == SWEPT
    assert entries(result.log) == [(1, 1)]
    board_tree.write_config(bbs="Z:" + str(board_tree.root).replace("/", "\\"), log="NO")
    result = board_tree.run()
    assert result.status == 0, result


# Run as root over a board whose tree the board's account owns: the links it may plant on the way
# to the user file or the log. ROOT/ is a directory of root's beside the tree, OWN/ one of the
# account's in it; each holds a user file of two expired users and a log. (what, the entry in
# the tree, where its link leads, who owns the link, the files the run changes and how: None
# when it must stop with "Path/File access error" before writing anything)
OLD_LOG = b"an earlier entry\r\n"
NEW_ENTRY = {count: log_entry(b"03-14-2026", deleted=count, locked=count) for count in (1, 2)}
BOARD_SWEPT = {"TRIBBS/MWORK/USERS.DAT": with_words(EXPIRED, [0])}
PLANTED_LINKS = [
    ("the user file, to root's file", "TRIBBS/MWORK/USERS.DAT", "ROOT/USERS.DAT", NOBODY, None),
    ("the log, to root's log", "SWEEP.LOG", "ROOT/SWEEP.LOG", NOBODY, None),
    ("the MWORK directory, to root's", "TRIBBS/MWORK", "ROOT", NOBODY, None),
    ("the log, to a log still to make in root's directory", "SWEEP.LOG", "ROOT/NEW.LOG", NOBODY,
     None),
    ("the user file, root's link to root's file", "TRIBBS/MWORK/USERS.DAT", "ROOT/USERS.DAT", 0,
     {"ROOT/USERS.DAT": with_words(EXPIRED * 2, [0, 1]), "SWEEP.LOG": OLD_LOG + NEW_ENTRY[2]}),
    ("the log, root's link to root's log", "SWEEP.LOG", "ROOT/SWEEP.LOG", 0,
     {**BOARD_SWEPT, "ROOT/SWEEP.LOG": OLD_LOG + NEW_ENTRY[1]}),
    ("the user file, to the account's own", "TRIBBS/MWORK/USERS.DAT", "OWN/USERS.DAT", NOBODY,
     {"OWN/USERS.DAT": with_words(EXPIRED * 2, [0, 1]), "SWEEP.LOG": OLD_LOG + NEW_ENTRY[2]}),
    ("the log, to the account's own", "SWEEP.LOG", "OWN/SWEEP.LOG", NOBODY,
     {**BOARD_SWEPT, "OWN/SWEEP.LOG": OLD_LOG + NEW_ENTRY[1]}),
    ("the log, to a log still to make in the account's directory", "SWEEP.LOG", "OWN/NEW.LOG",
     NOBODY, {**BOARD_SWEPT, "OWN/NEW.LOG": NEW_ENTRY[1]}),
]


def lay_out_board_and_root(tree, root_files):
    """The board's tree with the account's own files in OWN, every entry the account's, and
    root's directory beside it."""
    root_files.mkdir(mode=0o755)
    for directory in (root_files, tree.root / "OWN"):
        directory.mkdir(exist_ok=True)
        (directory / "USERS.DAT").write_bytes(EXPIRED * 2)
        (directory / "SWEEP.LOG").write_bytes(OLD_LOG)
    tree.write_users([EXPIRED])
    tree.write_config()
    tree.log_path.write_bytes(OLD_LOG)
    give_board_to_the_account(tree)


def give_board_to_the_account(tree):
    """Every entry of the board's tree the account's but QALSWEEP.CFG, which stays root's: the
    run as root then stays root and meets the account's links (a configuration the account owns
    would make the run the account's)."""
    for directory, names, files in os.walk(tree.root):
        for name in [directory, *(os.path.join(directory, entry) for entry in names + files)]:
            os.lchown(name, NOBODY, NOBODY)
    os.chown(tree.root / "QALSWEEP.CFG", 0, 0)


def board_and_root(tree, root_files):
    """Every entry of the tree, and of root's directory under ROOT/."""
    return {**snapshot(tree.root),
            **{"ROOT/" + key: value for key, value in snapshot(root_files).items()}}


def run_seen_from_root(tree, root_files):
    """The run, with every entry of the board's tree and of root's directory before and after."""
    before = board_and_root(tree, root_files)
    result = tree.run()
    return before, result, board_and_root(tree, root_files)


def assert_refused_untouched(result, before, after):
    """A planted link refused before anything was written, anywhere."""
    assert_failure(result, "Path/File access error")
    assert after == before


@needs_root()
@pytest.mark.parametrize("entry, target, owner, changed", [row[1:] for row in PLANTED_LINKS],
                         ids=[row[0] for row in PLANTED_LINKS])
def test_links_planted_for_root(tree, entry, target, owner, changed):
    root_files = tree.root.parent / (tree.root.name + ".root")
    try:
        lay_out_board_and_root(tree, root_files)
        link = tree.root / entry
        shutil.rmtree(link) if link.is_dir() else link.unlink()
        place, _, name = target.partition("/")
        link.symlink_to((root_files if place == "ROOT" else tree.root / place) / name)
        os.lchown(link, owner, owner)
        before, result, after = run_seen_from_root(tree, root_files)
    finally:
        shutil.rmtree(root_files, ignore_errors=True)
    if changed is None:
        assert_refused_untouched(result, before, after)
        return
    assert result.status == 0, result
    assert {key: after[key][2] for key in changed} == changed
    assert {key: value for key, value in after.items() if key not in changed} \
        == {key: value for key, value in before.items() if key not in changed}


# The same rule for the links of a drive map: each drive's entry in dosdevices, and dosdevices
# itself, are links on the way to the user file and the log like any other. ROOT/ and OWN/ each
# hold a drive C: with C:\TRIBBS in it and a map of their own. (what, the link in the board's
# directory, where it leads, who owns it, whether the run goes through)
PLANTED_DRIVE_LINKS = [
    ("drive C:, to root's directory", "dosdevices/c:", "ROOT", NOBODY, False),
    ("drive C:, root's link to root's directory", "dosdevices/c:", "ROOT", 0, True),
    ("drive C:, to the account's own directory", "dosdevices/c:", "OWN", NOBODY, True),
    ("the map, to root's map", "dosdevices", "ROOT/dosdevices", NOBODY, False),
    ("the map, to the account's own map", "dosdevices", "OWN/dosdevices", NOBODY, True),
]


@needs_root()
@pytest.mark.parametrize("entry, target, owner, passes", [row[1:] for row in PLANTED_DRIVE_LINKS],
                         ids=[row[0] for row in PLANTED_DRIVE_LINKS])
def test_drive_links_planted_for_root(tree, entry, target, owner, passes):
    root_files = tree.root.parent / (tree.root.name + ".root")
    places = {"ROOT": root_files, "OWN": tree.root / "OWN"}
    try:
        root_files.mkdir(mode=0o755)
        for place in places.values():
            (place / "TRIBBS" / "MWORK").mkdir(parents=True)
            (place / "TRIBBS" / "MWORK" / "USERS.DAT").write_bytes(EXPIRED)
            (place / "dosdevices").mkdir()
            (place / "dosdevices" / "c:").symlink_to(place)
        tree.write_config(bbs="C:\\TRIBBS", log="C:\\TRIBBS\\SWEEP.LOG")
        if entry != "dosdevices":
            (tree.root / "dosdevices").mkdir()
        give_board_to_the_account(tree)
        place, _, below = target.partition("/")
        link = tree.root / entry
        link.symlink_to(places[place] / below)
        os.lchown(link, owner, owner)
        before, result, after = run_seen_from_root(tree, root_files)
    finally:
        shutil.rmtree(root_files, ignore_errors=True)
    if not passes:
        assert_refused_untouched(result, before, after)
        return
    assert result.status == 0, result
    swept = place + "/TRIBBS/MWORK/USERS.DAT"
    assert after[swept][2] == with_words(EXPIRED, [0])
    assert entries(after[place + "/TRIBBS/SWEEP.LOG"][2]) == [(1, 1)]
    changed = {swept, place + "/TRIBBS/SWEEP.LOG"}
    assert {key: value for key, value in after.items() if key not in changed} \
        == {key: value for key, value in before.items() if key not in changed}
