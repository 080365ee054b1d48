"""Root running the sweep, the report and the check on a board that another account owns: the
account can never make root write into root's files, by what it writes in QALSWEEP.CFG or by
swapping links in while root opens its names."""

import ctypes
import os
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor
from contextlib import contextmanager
from pathlib import Path

import pytest

from conftest import (NOBODY, PROGRAM, STRACE, Tree, assert_failure, needs_root, scratch_directory,
                      snapshot, traced_openings, user_record, with_words)

REPORT = os.environ.get("QALSWEEP_REPORT") or str(Path(PROGRAM).with_name("qalsweep-report"))
RESTORE = os.environ.get("QALSWEEP_RESTORE") or str(Path(PROGRAM).with_name("qalsweep-restore"))
EXPIRED = user_record(b"01/01/20")
ROOTS_USERS = user_record(b"01/01/20", fill=b"\x5a") * 10
ROOTS_LOG = b"root's own log\r\n"

pytestmark = needs_root()


def owners(root):
    """Who owns each entry below root."""
    return {str(path.relative_to(root)): path.lstat().st_uid for path in Path(root).rglob("*")}


def give_to_the_account(root):
    for path in [Path(root), *Path(root).rglob("*")]:
        os.lchown(path, NOBODY, NOBODY)


@contextmanager
def roots_beside(tree):
    """A directory of root's beside the board, that only root may write, with root's own user
    file and log in it."""
    directory = tree.root.parent / (tree.root.name + ".root")
    (directory / "MWORK").mkdir(parents=True, mode=0o755)
    directory.chmod(0o755)
    (directory / "MWORK" / "USERS.DAT").write_bytes(ROOTS_USERS)
    (directory / "USERS.DAT").write_bytes(ROOTS_USERS)
    (directory / "SWEEP.LOG").write_bytes(ROOTS_LOG)
    try:
        yield directory
    finally:
        subprocess.run(["rm", "-rf", str(directory)], check=True)


@pytest.fixture
def roots(tree):
    with roots_beside(tree) as directory:
        yield directory


@contextmanager
def board_of_its_own():
    """A board, and root's directory beside it, for a share of a case's runs."""
    root = scratch_directory()
    root.chmod(0o755)
    try:
        board = Tree(root)
        with roots_beside(board) as directory:
            yield board, directory
    finally:
        subprocess.run(["rm", "-rf", str(root)], check=True)


def run_program(tree, program=PROGRAM, arguments=()):
    return subprocess.run(tree.command(None, program=program, arguments=arguments),
                          cwd=tree.root, env=tree.environment(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)


# QALSWEEP.CFG written by the account, naming root's files: (row, the configuration's
# directory item and log item, in root's directory when they start with ROOT)
STEERED = [
    ("the log, root's file", "TRIBBS", "ROOT/SWEEP.LOG"),
    ("the log, a file to make in root's directory", "TRIBBS", "ROOT/NOLOGIN"),
    ("the user file, root's", "ROOT", "SWEEP.LOG"),
    ("the user file, one to make in root's directory", "ROOT/NEW", "SWEEP.LOG"),
]


@pytest.mark.parametrize("bbs, log", [row[1:] for row in STEERED], ids=[row[0] for row in STEERED])
@pytest.mark.parametrize("program, arguments", [(PROGRAM, ()), (REPORT, ()), (REPORT, ("--check",))],
                         ids=["sweep", "report", "check"])
def test_a_configuration_of_the_account_makes_the_run_the_accounts(tree, roots, bbs, log,
                                                                   program, arguments):
    def named(item):
        return str(roots / item[len("ROOT/"):]) if item.startswith("ROOT/") else \
            (str(roots) if item == "ROOT" else item)
    if bbs == "ROOT/NEW":
        (roots / "NEW" / "MWORK").mkdir(parents=True, mode=0o755)
    tree.write_users([EXPIRED])
    tree.write_config(bbs=named(bbs), log=named(log))
    give_to_the_account(tree.root)
    before = snapshot(roots), owners(roots)
    run_program(tree, program, arguments)
    assert (snapshot(roots), owners(roots)) == before
    # What the run made in the board is the account's.
    assert set(owners(tree.root).values()) == {NOBODY}


def test_the_run_makes_its_files_as_the_account(tree):
    tree.write_users([EXPIRED])
    tree.write_config()
    give_to_the_account(tree.root)
    result = tree.run(clock=None)
    assert result.status == 0, result
    assert tree.users() == with_words(EXPIRED, [0])
    assert tree.log_path.lstat().st_uid == NOBODY


def test_a_restore_by_root_with_a_configuration_of_the_account_writes_as_the_account(tree,
                                                                                     roots):
    """The account's configuration names root's user file and a plan of it is restored by root:
    the restore is the account's, which may not write root's file."""
    tree.write_config(bbs=str(roots))
    give_to_the_account(tree.root)
    plan = run_program(tree, REPORT, ("--changes", "--json"))
    assert plan.returncode == 0, plan
    (tree.root / "PLAN.JSON").write_bytes(plan.stdout)
    swept = with_words(ROOTS_USERS, range(10))
    (roots / "MWORK" / "USERS.DAT").write_bytes(swept)
    before = snapshot(roots), owners(roots)
    result = run_program(tree, RESTORE, (str(tree.root / "PLAN.JSON"),))
    assert result.returncode == 75, result
    assert (snapshot(roots), owners(roots)) == before


@pytest.mark.parametrize("mode", [0o664, 0o646], ids=["group", "others"])
@pytest.mark.parametrize("program, arguments", [(PROGRAM, ()), (REPORT, ()), (REPORT, ("--check",)),
                                                (RESTORE, ("PLAN.JSON",))],
                         ids=["sweep", "report", "check", "restore"])
def test_a_configuration_of_roots_that_others_may_write_is_refused(tree, mode, program,
                                                                   arguments):
    tree.write_users([EXPIRED])
    tree.write_config()
    (tree.root / "QALSWEEP.CFG").chmod(mode)
    before = snapshot(tree.root)
    openings = traced_openings(tree, None, program, arguments)
    assert snapshot(tree.root) == before
    names = [opening.name for opening in openings if opening.directory is not None and
             opening.directory.startswith(str(tree.root))]
    assert names[-1:] == ["QALSWEEP.CFG"], names
    result = run_program(tree, program, arguments)
    assert result.returncode == 75, result
    if program == PROGRAM:
        assert result.stdout.endswith(b"Path/File access error in module QALSW100 at address "
                                      b"1200:0005\r\n"), result


def test_every_opening_of_the_board_is_below_a_directory_held_open(tree):
    """Each name is opened one component at a time below the descriptor of the one before it,
    from the root or the current directory: no opening of the run names more than one component
    of a path."""
    tree.write_users([EXPIRED])
    tree.write_config(bbs=str(tree.root / "TRIBBS"), log=str(tree.root / "SWEEP.LOG"))
    board = [opening for opening in traced_openings(tree, None)
             if opening.opened is not None and opening.opened.startswith(str(tree.root))]
    assert {Path(opening.opened).name for opening in board} >= {"QALSWEEP.CFG", "USERS.DAT",
                                                                "SWEEP.LOG", "MWORK"}
    for opening in board:
        starts = opening.directory is None and opening.name in (".", "/")
        assert starts or ("/" not in opening.name and opening.directory is not None), opening


# Races from outside: the account exchanges one of the board's names with a link of its own to
# root's file or directory (renameat2 RENAME_EXCHANGE, in both directions) while root runs.
# (row, the name in the board, what the account's link leads to in root's directory)
SWAPS = [
    ("the user file", "TRIBBS/MWORK/USERS.DAT", "MWORK/USERS.DAT"),
    ("the log", "SWEEP.LOG", "SWEEP.LOG"),
    ("MWORK", "TRIBBS/MWORK", "MWORK"),
    ("drive C:", "dosdevices/c:", ""),
]

RENAME_EXCHANGE = 2
LIBC = ctypes.CDLL(None, use_errno=True)


def exchange(first, second):
    LIBC.renameat2(-100, bytes(first), -100, bytes(second), RENAME_EXCHANGE)


def lay_out_swap(tree, roots, name, target):
    """The board, the account's, with root's configuration; beside the name, the account's link
    to root's file or directory, ready to be exchanged with it."""
    tree.write_users([EXPIRED])
    if name.startswith("dosdevices"):
        # A mapped drive: the account's own drive C: holds the board; root's holds root's.
        (tree.root / "drive_c").mkdir()
        (tree.root / "TRIBBS").rename(tree.root / "drive_c" / "TRIBBS")
        (tree.root / "dosdevices").mkdir()
        (tree.root / "dosdevices" / "c:").symlink_to("../drive_c")
        (roots / "TRIBBS").mkdir()
        (roots / "MWORK").rename(roots / "TRIBBS" / "MWORK")
        tree.write_config(bbs="C:\\TRIBBS", log="C:\\TRIBBS\\SWEEP.LOG")
    else:
        tree.write_config()
    give_to_the_account(tree.root)
    os.chown(tree.root / "QALSWEEP.CFG", 0, 0)
    link = (tree.root / name).with_name(".swap")
    link.symlink_to(roots / target)
    os.lchown(link, NOBODY, NOBODY)
    return tree.root / name, link


def assert_roots_untouched(roots, before, when="after the runs"):
    assert (snapshot(roots), owners(roots)) == before, f"root's files changed {when}"


@pytest.mark.parametrize("name, target", [row[1:] for row in SWAPS], ids=[row[0] for row in SWAPS])
def test_links_swapped_in_a_tight_loop(tree, roots, name, target):
    entry, link = lay_out_swap(tree, roots, name, target)
    before = snapshot(roots), owners(roots)
    stop = threading.Event()

    def swap():
        while not stop.is_set():
            exchange(str(entry).encode(), str(link).encode())

    swapper = threading.Thread(target=swap)
    swapper.start()
    try:
        for run in range(300):
            program, arguments = [(PROGRAM, ()), (REPORT, ()), (REPORT, ("--check",))][run % 3]
            run_program(tree, program, arguments)
    finally:
        stop.set()
        swapper.join()
    assert_roots_untouched(roots, before)


# Boards that take their share of the held openings side by side: each run mostly waits.
WAITING_BOARDS = 4


@pytest.mark.parametrize("name, target", [row[1:] for row in SWAPS], ids=[row[0] for row in SWAPS])
def test_a_link_swapped_in_while_each_opening_waits(tree, roots, name, target):
    """Each openat of the run in turn is held for a moment, and the name is exchanged with the
    account's link while it waits (and back, and again): whichever the opening meets, root's
    files stay as they were. The openings are shared out among boards of their own, each with
    its own root's directory, whose runs wait side by side."""
    lay_out_swap(tree, roots, name, target)
    count = len(traced_openings(tree, None))
    assert count > 5

    def hold_each(nths):
        with board_of_its_own() as (board, own_roots):
            entry, link = lay_out_swap(board, own_roots, name, target)
            before = snapshot(own_roots), owners(own_roots)
            for nth in nths:
                stop = threading.Event()

                def swap():
                    while not stop.wait(0.02):
                        exchange(str(entry).encode(), str(link).encode())

                swapper = threading.Thread(target=swap)
                swapper.start()
                try:
                    board.run(clock=None, prefix=[*STRACE, "-f", "-qq", "-o", "/dev/null",
                                                  "-e", "trace=openat", "-e",
                                                  f"inject=openat:delay_enter=100000:when={nth}"])
                finally:
                    stop.set()
                    swapper.join()
                if entry.is_symlink() and os.readlink(entry) == str(own_roots / target):
                    exchange(str(entry).encode(), str(link).encode())
                assert_roots_untouched(own_roots, before,
                                       f"while opening {nth} of {count} waited")

    with ThreadPoolExecutor(WAITING_BOARDS) as pool:
        list(pool.map(hold_each, [range(first, count + 1, WAITING_BOARDS)
                                  for first in range(1, WAITING_BOARDS + 1)]))
