"""The progress screen seen from outside: the plain stream a redirected run writes, and the
screen a real terminal shows during a failed run and after a successful one."""

import os
import signal
from contextlib import contextmanager
from pathlib import Path

import pytest

from conftest import (ERROR_NUMBERS, NOBODY, PALETTE_BACKGROUND, PALETTE_FOREGROUND, TITLE_LINE,
                      Cell, entries, needs_root, user_record, words)

TITLE = TITLE_LINE.decode()
LABELS = ["Checking Record Number  :", "           Expired Users Deleted   :",
          "           Expired Users Locked Out:"]
EXPIRED = b"01/01/26"
CURRENT = b"12/31/30"
PROMPT = "Hit any key to return to system"


def notice_line(tree):
    """The banner's second line is the run log's third."""
    return tree.log().split(b"\r\n")[2].decode()


def expected_stream(notice, expired, delete, lock):
    lines = [TITLE, notice] + LABELS + [" 0 "] * 3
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
    assert result.status == 0, result
    assert result.output == expected_stream(notice_line(tree), flags, delete, lock)


def colours(foreground):
    return PALETTE_FOREGROUND[foreground], PALETTE_BACKGROUND[0]


def assert_cells(row_cells, column, text, foreground):
    """text stands from column on, in foreground on black."""
    for offset, character in enumerate(text):
        cell = row_cells[column - 1 + offset]
        assert (cell.character, cell.foreground, cell.background) == (
            character, *colours(foreground)), (column + offset, cell)


def assert_frame(cells, notice, checked, deleted, locked, rows=13):
    """The banner and the frame, down to the given row."""
    assert_cells(cells[0], 1, TITLE, 15)
    assert_cells(cells[1], 1, notice, 13)
    assert_cells(cells[9], 1, " " * 11, 7)
    assert_cells(cells[9], 12, LABELS[0], 14)
    assert_cells(cells[10], 1, LABELS[1], 11)
    for row, value in ((10, checked), (11, deleted)):
        assert_cells(cells[row - 1], 37, f" {value} ", 15)
    if rows >= 12:
        assert_cells(cells[11], 1, LABELS[2], 12)
        assert_cells(cells[11], 37, f" {locked} ", 15)
    for row in range(3, 10):
        assert_cells(cells[row - 1], 1, " " * 80, 7)
    if rows >= 13:
        assert_cells(cells[12], 1, " " * 80, 7)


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


EXEMPT = user_record(expiry=EXPIRED, level=11)

# (records, configuration, a read-only user file for the unprivileged user, the report's text,
# the records checked and the users locked that the frame shows). Each run fails after a refresh
# of the records checked, which leaves the cursor on row 11, column 1: the report's line break
# puts it on row 12, over the locked row, and the prompt after an empty line on row 14.
REPORT_CASES = [
    pytest.param([user_record(expiry=CURRENT)] * 120 + [user_record(expiry=EXPIRED)] * 30, {},
                 True, "Path/File access error", 100, 0, id="user-file-read-only"),
    pytest.param([user_record(expiry=EXPIRED)] + [user_record(expiry=CURRENT)] * 199,
                 {"log": "NOWHERE\\SWEEP.LOG"}, False, "Path not found", 200, 1,
                 id="log-in-a-missing-directory"),
    pytest.param([EXEMPT] * 149 + [user_record(expiry=b"%1/01/24")], {}, False, "Type mismatch",
                 100, 0, id="expiry-stops-the-sweep"),
]


@pytest.mark.parametrize("records, config, read_only, text, checked, locked", REPORT_CASES)
@pytest.mark.parametrize("columns,rows,area_columns,area_rows", SIZES)
def test_failure_during_the_sweep_leaves_the_frame_then_the_report(
        tree, terminal, columns, rows, area_columns, area_rows, records, config, read_only, text,
        checked, locked):
    if read_only and os.geteuid() != 0:
        pytest.skip("needs root (skipped: not run as root)")
    tree.write_config(**config)
    tree.write_users(records)
    before = tree.users()
    os.chmod(tree.users_path, 0o644)
    start_in_terminal(tree, terminal, columns, rows, user=NOBODY if read_only else None)
    terminal.wait_for_text(PROMPT)
    cells = terminal.cells()
    # The notice's wording is checked against the log by the stream test; here its place and
    # colour are.
    notice = "".join(cell.character for cell in cells[1][:area_columns]).rstrip()
    assert_frame(cells, notice, checked, locked, locked, rows=11)
    lines = terminal.text().split("\n")
    assert lines[11].startswith(f"{text} in module QALSW100 at address ")
    assert lines[12:14] == ["", PROMPT]
    # The report and prompt are written in the pair of the last value, over blanks from row 13.
    assert all(cell.foreground == 97 for cell in cells[11][:len(lines[11])])
    for row in range(12, area_rows):
        assert all(cell.background == 40 for cell in cells[row][:area_columns]), row
    assert_untouched_outside(cells, rows, area_columns, area_rows)

    terminal.wait_for_key_wait()
    terminal.send("q")
    assert terminal.wait_for_status() == ERROR_NUMBERS[text]
    swept = before if read_only or text == "Type mismatch" else user_record(
        expiry=EXPIRED, lock=1, delete=1) + before[256:]
    assert tree.users() == swept


@pytest.mark.parametrize("columns,rows,area_columns,area_rows",
                         [(80, 25, 80, 25), (40, 25, 40, 25), (100, 30, 80, 25),
                          # a small terminal is painted only as far as it goes, and never scrolls
                          (60, 20, 60, 20), (39, 25, 39, 25), (80, 11, 80, 11), (20, 5, 20, 5)])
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
    assert terminal.scrollback() == []
    assert all(words(tree.users(), index) == (1, 1) for index in range(250))


# A run held in the end scan of its log, its first read of the log: the sweep is over and its
# screen handed to the terminal, and the final clear is still to come.
HOLD = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pread64",
        "-e", "inject=pread64:delay_enter=3600s:when=1"]
PREAD64 = 17   # the system call's number on x86-64


def is_reading(program, path):
    """Whether the program stands in a positioned read of that file."""
    try:
        call = Path(f"/proc/{program}/syscall").read_text().split()
        descriptor = int(call[1], 16)
        return int(call[0]) == PREAD64 and os.readlink(f"/proc/{program}/fd/{descriptor}") == path
    except (OSError, IndexError, ValueError):
        return False


def has_ended(program):
    try:
        state = Path(f"/proc/{program}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return True
    return state in ("Z", "X")


def held_program(tracer, path):
    """The tracer's child that stands in a positioned read of that file, if any. The tracer
    has other children for a moment at its start, when it tries out what the kernel offers."""
    try:
        children = Path(f"/proc/{tracer}/task/{tracer}/children").read_text().split()
    except OSError:
        return None
    return next((int(child) for child in children if is_reading(int(child), path)), None)


@contextmanager
def held_run(tree, terminal, columns, rows):
    """Yields the program's process id once it is held; the tracer is the pane's command. On
    leaving, the tracer is ended, however the test went, and the program goes on without it.
    The shell's word about the tracer's end is kept off the screen."""
    prefix = HOLD[:1] + ["-P", str(tree.log_path)] + HOLD[1:]
    terminal.start(tree.command(prefix=prefix), tree.environment(), tree.root, columns=columns,
                   rows=rows, before="exec 2>/dev/null;")
    held = lambda: (terminal.pid_path.exists() and terminal.pid_path.read_text().strip()
                    and held_program(terminal.pid(), str(tree.log_path)))
    try:
        terminal.wait_for(held, "the hold")
        yield held()
    finally:
        if terminal.pid_path.exists():
            os.kill(terminal.pid(), signal.SIGKILL)


def wait_for_the_end(terminal, program):
    """The program's end, and its last bytes on the screen."""
    terminal.wait_for(lambda: has_ended(program), "the end of the run")
    terminal.wait_for(lambda: is_cleared(terminal), "the final clear")


def expected_frame(notice, checked, deleted, locked):
    """The 80 x 25 grid of the frame, as cells of the terminal."""
    def cell(character, foreground):
        return Cell(character, *colours(foreground))
    grid = [[cell(" ", 7) for _ in range(80)] for _ in range(25)]

    def put(row, column, text, foreground):
        for offset, character in enumerate(text):
            grid[row - 1][column - 1 + offset] = cell(character, foreground)
    put(1, 1, TITLE, 15)
    put(2, 1, notice, 13)
    put(10, 12, LABELS[0], 14)
    put(11, 1, LABELS[1], 11)
    put(12, 1, LABELS[2], 12)
    for row, value in ((10, checked), (11, deleted), (12, locked)):
        put(row, 37, f" {value} ", 15)
    return grid


def is_cleared(terminal):
    """Every cell blank in the last pair, 15 on 0, and the cursor home."""
    blank = [Cell(" ", *colours(15))] * terminal.columns
    return terminal.cursor()[:2] == (1, 1) and all(row == blank for row in terminal.cells())


# (columns, rows, the size the terminal is given during the run)
HELD_SIZES = [(80, 25, None), (39, 25, None), (80, 11, None), (20, 5, None), (80, 25, (40, 25))]


@pytest.mark.parametrize("columns,rows,resized", HELD_SIZES)
def test_frame_is_cut_to_the_terminal_and_never_scrolls_it(tree, terminal, columns, rows,
                                                            resized):
    """Every cell the terminal shows holds what the grid has there: nothing wraps onto the next
    row, no row lands on another, nothing scrolls. A terminal made smaller during the run is
    cleared within its new size; its own reflow may push rows into its scrollback, the clear
    adds none."""
    tree.write_config()
    tree.write_users([user_record(expiry=EXPIRED)] * 150)
    tree.log_path.write_bytes(b"")
    with held_run(tree, terminal, columns, rows) as program:
        held = terminal.cells()
        held_cursor = terminal.cursor()[:2]
        held_scrollback = terminal.scrollback()
        if resized is not None:
            terminal.resize(*resized)
        scrollback_before_the_clear = terminal.scrollback()
    wait_for_the_end(terminal, program)
    frame = expected_frame(notice_line(tree), 100, 150, 150)
    assert held == [row[:columns] for row in frame[:rows]]
    assert held_cursor == (min(13, rows), 1)
    assert held_scrollback == []
    assert terminal.scrollback() == scrollback_before_the_clear
    assert tree.users() == user_record(expiry=EXPIRED, lock=1, delete=1) * 150
    assert entries(tree.log()) == [(150, 150)]


def test_on_40_columns_a_count_that_moves_on_leaves_the_old_cells(tree, terminal):
    """On a 40-column terminal a count too long for the rest of its row goes on to the next
    row, and the cells its own row showed stay as they were: nothing of the frame is blanked."""
    tree.write_config()
    tree.write_users([user_record(expiry=EXPIRED)] * 150)
    tree.log_path.write_bytes(b"")
    with held_run(tree, terminal, 40, 25) as program:
        held = terminal.cells()
    wait_for_the_end(terminal, program)
    rows = ["".join(cell.character for cell in row) for row in held]
    assert rows[9] == "           Checking Record Number  : 0  "
    # 100 records checked, then 99 users on each count, which still fit at column 37; from
    # 100 on, each count goes on to column 1 of the next row.
    assert rows[10] == " 100       Expired Users Deleted   : 99 "
    assert rows[11] == " 150       Expired Users Locked Out: 99 "
    assert rows[12] == " 150 " + " " * 35
    for row, columns in ((9, range(36, 39)), (10, range(36, 40)), (11, range(36, 40))):
        assert all(held[row][column].foreground == 97 for column in columns), row
    assert tree.users() == user_record(expiry=EXPIRED, lock=1, delete=1) * 150
