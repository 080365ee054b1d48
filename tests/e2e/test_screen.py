"""The progress screen seen from outside: the plain stream a redirected run writes, and the
screen a real terminal shows during a failed run and after a successful one."""

import os
import subprocess

import pytest

from conftest import (PALETTE_BACKGROUND, PALETTE_FOREGROUND, needs_root, NOBODY,
                      user_record, words)

TITLE_LINE = "Quellmark for TriBBS  v1.00"
LABELS = ["Checking Record Number  :", "           Expired Users Deleted   :",
          "           Expired Users Locked Out:"]
EXPIRED = b"01/01/26"
CURRENT = b"12/31/30"
PROMPT = "Hit any key to return to system"


def notice_line(tree):
    """The banner's second line is the run log's third."""
    return tree.log().split(b"\r\n")[2].decode()


def expected_stream(notice, expired, delete, lock):
    lines = [TITLE_LINE, notice] + LABELS + [" 0 "] * 3
    deleted = locked = 0
    for number, is_expired in enumerate(expired, 1):
        if number % 100 == 0:
            lines.append(f" {number} ")
        if is_expired:
            deleted += delete
            locked += lock
            lines += [f" {deleted} ", f" {locked} "]
    return b"".join(line.encode() + b"\r\n" for line in lines)


# (record count, expired record numbers, delete mode on, lock mode on)
STREAM_CASES = [
    (0, [], True, True),
    (99, [1, 99], True, True),
    (100, [100], True, True),         # the refresh comes before the record's own counts
    (199, [9, 10, 11, 150], True, False),
    (250, [5, 100, 150, 250], False, False),   # both modes off still refresh with zeros
]


@pytest.mark.parametrize("count,expired,delete,lock", STREAM_CASES)
def test_redirected_stream_holds_the_texts_and_every_refresh(tree, count, expired, delete,
                                                             lock):
    flags = [number in expired for number in range(1, count + 1)]
    tree.write_config(delete="YES" if delete else "NO", lock="YES" if lock else "NO")
    tree.write_users([user_record(expiry=EXPIRED if flag else CURRENT) for flag in flags])
    result = tree.run()
    assert result.status == 0, result.output
    assert result.output == expected_stream(notice_line(tree), flags, delete, lock)


@pytest.mark.parametrize("target", ["/dev/full", "closed pipe"])
def test_failed_screen_writes_do_not_stop_the_run(tree, target):
    tree.write_config()
    tree.write_users([user_record(expiry=EXPIRED)] * 150)
    if target == "closed pipe":
        reader, writer = os.pipe()
        os.close(reader)
        output = os.fdopen(writer, "wb")
    else:
        output = open(target, "wb")
    with output:
        completed = subprocess.run(tree.command(), cwd=tree.root, env=tree.environment(),
                                   stdin=subprocess.DEVNULL, stdout=output, timeout=120)
    assert completed.returncode == 0
    assert all(words(tree.users(), index) == (1, 1) for index in range(150))
    assert tree.log().endswith(b" Expired Users Deleted   : 150\r\n"
                               b" Expired Users Locked Out: 150\r\n")


def colours(foreground):
    return PALETTE_FOREGROUND[foreground], PALETTE_BACKGROUND[0]


def assert_cells(row_cells, column, text, foreground):
    """text stands from column on, in foreground on black."""
    for offset, character in enumerate(text):
        cell = row_cells[column - 1 + offset]
        assert (cell.character, cell.foreground, cell.background) == (
            character, *colours(foreground)), (column + offset, cell)


def assert_frame(cells, notice, checked, deleted, locked):
    assert_cells(cells[0], 1, TITLE_LINE, 15)
    assert_cells(cells[1], 1, notice, 13)
    assert_cells(cells[9], 1, " " * 11, 7)
    assert_cells(cells[9], 12, LABELS[0], 14)
    assert_cells(cells[10], 1, LABELS[1], 11)
    assert_cells(cells[11], 1, LABELS[2], 12)
    for row, value in ((10, checked), (11, deleted), (12, locked)):
        assert_cells(cells[row - 1], 37, f" {value} ", 15)
    for row in list(range(3, 10)) + [13]:
        assert_cells(cells[row - 1], 1, " " * 80, 7)


def start_in_terminal(tree, terminal, columns=80, rows=25, user=None, after=""):
    terminal.start(tree.command(user=user), tree.environment(), tree.root, columns=columns,
                   rows=rows, after=after)


# (columns, rows, the program's area): a size the console knows is used whole, any other
# gives an 80 x 25 area at the top left.
SIZES = [(80, 25, 80, 25), (80, 43, 80, 43), (80, 50, 80, 50), (100, 30, 80, 25),
         (80, 30, 80, 25)]


def assert_untouched_outside(cells, rows, area_columns, area_rows):
    """The cells outside the program's area keep the terminal's own colours."""
    for row in range(rows):
        outside = cells[row][area_columns:] if row < area_rows else cells[row]
        assert all(cell.background is None for cell in outside), row


@needs_root()
@pytest.mark.parametrize("columns,rows,area_columns,area_rows", SIZES)
def test_failure_during_the_sweep_leaves_the_frame_then_the_report(tree, terminal, columns,
                                                                   rows, area_columns,
                                                                   area_rows):
    # The first expired user comes after the first refresh, which leaves the cursor on the
    # deleted row; the report must still start below the frame.
    tree.write_config()
    tree.write_users([user_record(expiry=CURRENT)] * 120 + [user_record(expiry=EXPIRED)] * 30)
    before = tree.users()
    os.chmod(tree.users_path, 0o644)
    start_in_terminal(tree, terminal, columns, rows, user=NOBODY)
    terminal.wait_for_text(PROMPT)
    cells = terminal.cells()
    # The notice's wording is checked against the log by the stream test; here its place and
    # colour are.
    notice = "".join(cell.character for cell in cells[1][:area_columns]).rstrip()
    assert_frame(cells, notice, 100, 0, 0)
    lines = terminal.text().split("\n")
    assert lines[13].startswith("Path/File access error in module QALSW100 at address 1400:")
    assert lines[14:16] == ["", PROMPT]
    # The report and prompt are written over blanks in the pair of the last value.
    for row in range(13, area_rows):
        assert all(cell.background == 40 for cell in cells[row][:area_columns]), row
    assert_untouched_outside(cells, rows, area_columns, area_rows)

    terminal.send("q")
    assert terminal.wait_for_status() == 75
    assert tree.users() == before


@pytest.mark.parametrize("columns,rows,area_columns,area_rows",
                         [(80, 25, 80, 25), (40, 25, 40, 25), (100, 30, 80, 25),
                          (60, 20, 60, 20)])   # a small terminal is painted only as far as it goes
def test_successful_run_leaves_a_cleared_screen_and_the_terminal_reset(
        tree, terminal, columns, rows, area_columns, area_rows):
    tree.write_config()
    tree.write_users([user_record(expiry=EXPIRED)] * 250)
    # What the shell writes next shows the attributes and the cursor the program left.
    start_in_terminal(tree, terminal, columns, rows, after="printf X;")
    assert terminal.wait_for_status() == 0
    terminal.wait_for_text("X")
    cells = terminal.cells()
    assert (cells[0][0].character, cells[0][0].foreground, cells[0][0].background) == (
        "X", None, None)
    for row in range(area_rows):
        for cell in cells[row][1 if row == 0 else 0:area_columns]:
            assert (cell.character, cell.foreground, cell.background) == (" ", 97, 40), row
    assert_untouched_outside(cells, rows, area_columns, area_rows)
    assert terminal.cursor() == (1, 2, True)
    assert all(words(tree.users(), index) == (1, 1) for index in range(250))
