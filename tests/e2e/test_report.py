"""qalsweep-report against the sweep itself: it lists exactly whom the next run marks, writes
nothing, and fails as the sweep fails."""

import csv
import io
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import (DEFAULT_CLOCK, HERE, NOBODY, PROGRAM, RECORD_SIZE, Result, STRACE, Tree,
                      VERSION, assert_failure, assert_report, expiry_text, log_totals, needs_root,
                      snapshot, unwrapped, user_record, wait_readable, words)

REPORT = os.environ.get("QALSWEEP_REPORT") or str(Path(PROGRAM).with_name("qalsweep-report"))
DEMO = HERE.parents[1] / "tools" / "demo.py"
CSV_FIELDS = ["record", "offset", "level", "expiry", "lock", "delete", "verdict", "new_lock",
              "new_delete", "flags"]


def under_fake_clock(tree, clock, command, user=None, prefix=()):
    """Another command in the place of the program, under the same fake clock as a run."""
    return tree.command(clock, prefix, user=user, program=command[0]) + list(command[1:])


def run_report(tree, *arguments, clock=DEFAULT_CLOCK, user=None, stdout=subprocess.PIPE,
               prefix=()):
    completed = subprocess.run(under_fake_clock(tree, clock, [REPORT, *arguments], user, prefix),
                               cwd=tree.root, env=tree.environment(), stdin=subprocess.DEVNULL,
                               stdout=stdout, stderr=subprocess.PIPE, timeout=120)
    assert b"Sanitizer" not in completed.stderr, completed.stderr.decode(errors="replace")
    assert b"runtime error" not in completed.stderr, completed.stderr.decode(errors="replace")
    return completed


def csv_rows(tree, *arguments, clock=DEFAULT_CLOCK):
    completed = run_report(tree, "--csv", *arguments, clock=clock)
    assert completed.returncode == 0, completed
    reader = csv.DictReader(io.StringIO(completed.stdout.decode("ascii"), newline=""))
    assert reader.fieldnames == CSV_FIELDS
    return list(reader)


def changed_records(before, after):
    """Record number (from 1) and new words of every record the sweep changed."""
    return {index + 1: words(after, index) for index in range(len(before) // RECORD_SIZE)
            if before[index * RECORD_SIZE:(index + 1) * RECORD_SIZE]
            != after[index * RECORD_SIZE:(index + 1) * RECORD_SIZE]}


def predicted(rows):
    return {int(row["record"]): (int(row["new_lock"]), int(row["new_delete"]))
            for row in rows if row["verdict"] == "expired"}


def demo_tree(tree, clock):
    """The demonstration tree, made under the same clock so that its dates lie around it."""
    subprocess.run(under_fake_clock(tree, clock, [sys.executable, str(DEMO), "--make-only",
                                                  str(tree.root / "demo")]),
                   env=tree.environment(), check=True)
    return Tree(tree.root / "demo")


def earlier_demo(target):
    subprocess.run([sys.executable, str(DEMO), "--make-only", str(target)], check=True)
    (target / "SWEEP.LOG").write_bytes(b"an earlier run's log")


def precious_directory(target):
    target.mkdir()
    (target / "drive_c").mkdir()
    (target / "drive_c" / "AUTOEXEC.BAT").write_bytes(b"@ECHO OFF\r\n")


def marked_elsewhere(target):
    """A link to a demonstration tree: the link's target is not this tool's to remove."""
    earlier_demo(target.with_name("elsewhere"))
    target.symlink_to("elsewhere")


# (what stands at DIR before, whether the tool makes the tree there): only a demonstration tree
# of its own (its marker file) is removed and made anew; anything else is refused, untouched.
DEMO_DIRECTORY_CASES = [
    pytest.param(lambda target: None, True, id="new"),
    pytest.param(earlier_demo, True, id="earlier-demo"),
    pytest.param(precious_directory, False, id="other-directory"),
    pytest.param(lambda target: target.mkdir(), False, id="empty-directory"),
    pytest.param(lambda target: target.write_bytes(b"notes"), False, id="file"),
    pytest.param(lambda target: (target.mkdir(), (target / ".qalsweep-demo").mkdir()), False,
                 id="marker-not-a-file"),
    pytest.param(marked_elsewhere, False, id="link-to-a-demo"),
]


@pytest.mark.parametrize("arrange, made", DEMO_DIRECTORY_CASES)
@pytest.mark.parametrize("form", [["--make-only"], [PROGRAM]], ids=["make-only", "run"])
def test_the_demo_removes_only_a_tree_of_its_own(tree, arrange, made, form):
    target = tree.root / "demo"
    arrange(target)
    before = snapshot(tree.root)
    completed = subprocess.run([sys.executable, str(DEMO), *form, str(target)], cwd=tree.root,
                               env=tree.environment(), capture_output=True, text=True)
    if made:
        assert completed.returncode == 0 and completed.stderr == "", completed
        assert (target / ".qalsweep-demo").is_file()
        assert len((target / "TRIBBS/MWORK/USERS.DAT").read_bytes()) == 250 * RECORD_SIZE
        assert (target / "SWEEP.LOG").exists() == (form != ["--make-only"])
    else:
        assert completed.returncode == 2 and completed.stdout == ""
        assert completed.stderr == (
            f"demo.py: {target} exists and is not a demonstration tree made by this tool (it "
            "has no .qalsweep-demo); it was left as it is: name a directory that does not "
            "exist\n")
        assert snapshot(tree.root) == before


def many_records_tree(tree, clock):
    """More records than a 16-bit count holds; two of them expired, far apart."""
    tree.write_config(level=10, grace=0, delete="YES", lock="NO")
    paid = user_record(expiry=b"12/31/27")
    records = [paid] * 65_537
    records[40_000] = records[-1] = user_record(expiry=b"01/01/26", lock=1, delete=0)
    tree.write_users(records)
    return tree


@pytest.mark.parametrize("make, clock, today", [
    (demo_tree, DEFAULT_CLOCK, ()),
    (demo_tree, "2027-01-01 00:00:01", ()),
    (demo_tree, DEFAULT_CLOCK, ("--today", "03-14-2026")),
    (demo_tree, DEFAULT_CLOCK, ("--today", "2026-03-14")),
    (many_records_tree, DEFAULT_CLOCK, ()),
])
def test_report_lists_exactly_the_records_the_sweep_changes(tree, make, clock, today):
    board = make(tree, clock)
    # --today stands in for the clock: the report runs a year later, the sweep at the date given.
    report_clock = "2027-06-30 12:00:00" if today else clock
    rows = csv_rows(board, *today, clock=report_clock)
    table = run_report(board, *today, clock=report_clock)
    before = board.users()
    result = board.run(clock=clock)
    assert result.status == 0, result
    changed = changed_records(before, result.users)
    assert changed and predicted(rows) == changed
    assert all(row["verdict"] == "expired" for row in rows)
    deleted, locked = (sum(new[i] for new in changed.values()) for i in (1, 0))
    if result.log is not None:
        assert result.log.endswith(log_totals(deleted, locked))
    records = len(before) // RECORD_SIZE
    assert table.stdout.decode().splitlines()[-2:] == [
        f"Run log totals: deleted {deleted}, locked out {locked}; {len(changed)} change tonight",
        f"Records checked {records} of {records}"]


def test_every_record_with_all_and_the_flags_of_the_demonstration_tree(tree):
    board = demo_tree(tree, DEFAULT_CLOCK)
    rows = csv_rows(board, "--all")
    users = board.users()
    assert [int(row["record"]) for row in rows] == list(range(1, len(users) // RECORD_SIZE + 1))
    for row in rows:
        base = int(row["offset"])
        assert base == (int(row["record"]) - 1) * RECORD_SIZE
        expiry = expiry_text(users, base // RECORD_SIZE)
        examined = int(row["level"]) <= 10
        assert row["verdict"] in (("expired", "current") if examined else ("exempt",))
        assert ("blank" in row["flags"]) == (examined and expiry == b" " * 8)
        assert row["expiry"] == expiry.decode("ascii")
    assert predicted(rows) == predicted(csv_rows(board))


TITLES = " Record   Level  Expiry                 Lock  Delete  Verdict  Flags"


def long_fields_tree(tree):
    """Fields at their widest: a directory name of escaped bytes, expiry texts of escapes only,
    the extreme 16-bit words, both flags at once, and a stop at the end."""
    bbs = "TRIBBS" + "\xe9" * 16
    tree.write_config(bbs=bbs, level=10, grace=0)
    tree.users_path = tree.root / os.fsdecode(bbs.encode("latin-1")) / "MWORK" / "USERS.DAT"
    records = [user_record(expiry=b"01/01/26"), user_record(expiry=b"1/5/26\0\0", level=-5),
               user_record(expiry=b"        ", lock=1, delete=1),
               user_record(expiry=bytes(range(0x80, 0x88)), level=-32768, lock=-32768,
                           delete=32767),
               user_record(expiry=b"\\" * 8), user_record(expiry=b"1-5-96")]
    tree.write_users(records * 20 + [user_record(expiry=b"%1/01/26")])
    return tree


def test_the_listing_fits_80_columns_with_long_fields_cut(tree):
    lines = run_report(long_fields_tree(tree), "--all").stdout.decode("ascii").splitlines()
    assert all(len(line) <= 80 for line in lines), max(lines, key=len)
    assert lines[:4] == [
        "..." + "\\xE9" * 7 + "\\MWORK\\USERS.DAT as of 03-14-2026: 121 records",
        "Levels up to 10, grace days 0; lock on, delete on", "", TITLES]
    rows, totals = lines[4:125], lines[126:]
    assert lines[125] == "" and len(rows) == 121
    for title in ("Record", "Level", "Lock", "Delete"):
        end = TITLES.index(title) + len(title)   # numbers stand flush right under their title
        assert all(row[end - 1].isdigit() and row[end:end + 1] in ("", " ") for row in rows)
    assert rows[:6] == [
        '      1      10  "01/01/26"                0       0  expired',
        '      2      -5  "1/5/26\\x00\\x00"          0       0  expired  unreadable',
        '      3      10  "        "                1       1  expired  blank',
        '      4  -32768  "\\x80\\x81\\x82...     -32768   32767  expired  unreadable',
        '      5      10  "' + "\\" * 16 + '"        0       0  expired  unreadable',
        '      6      10  "1-5-96  "                0       0  current  unreadable, 1990s']
    assert rows[-1] == \
        '    121      10  "%1/01/26"                0       0  stops    Type mismatch'
    assert totals == [
        'The sweep stops at record 121 with "Type mismatch" (exit status 13)',
        "No run log entry; before it: deleted 100, locked out 100; 80 change tonight",
        "Records checked 121 of 121"]
    # The CSV keeps every field whole.
    rows = csv_rows(tree, "--all")
    assert rows[3]["expiry"] == "\\x80\\x81\\x82\\x83\\x84\\x85\\x86\\x87"
    assert rows[5]["new_lock"] == "" and rows[5]["flags"] == "unreadable, 1990s"


def test_an_80_column_terminal_shows_every_line_unwrapped(tree, terminal):
    board = long_fields_tree(tree)
    board.write_users(board.users()[:12 * RECORD_SIZE])
    listing = run_report(board, "--all").stdout.decode("ascii").splitlines()
    terminal.start(under_fake_clock(board, DEFAULT_CLOCK, [REPORT, "--all"]),
                   board.environment(), board.root, columns=80, rows=30)
    assert terminal.wait_for_status() == 0
    assert terminal.text().split("\n")[:len(listing) + 1] == listing + [""]


def terminal_lines(terminal):
    """Every line the terminal was given, from the first pushed above the pane to the pane's
    last that holds anything, a line wrapped at the edge joined back."""
    lines = terminal.tmux("capture-pane", "-p", "-J", "-S", "-").split("\n")
    while lines and lines[-1] == "":
        lines.pop()
    return lines


def unstamped(lines):
    return [re.sub(r'"taken":"[^"]*"', '"taken":null', line) for line in lines]


def traced_writes(trace):
    return [line for line in trace.read_text().splitlines()
            if re.match(r"(?:\d+ +)?write\(1,", line)]


# A terminal, where a person watches, is handed about 4 KiB of the listing at a time, in each
# form, every row in its place; the same listing redirected is the reference. (The rows of JSON
# wrap, and the pane keeps 2,000 lines.)
@pytest.mark.parametrize("form", [[], ["--csv"], ["--json"]], ids=["table", "csv", "json"])
def test_a_terminal_is_handed_the_listing_in_writes_of_about_4_kib(tree, terminal, form):
    rows = 500
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(b"01/01/20")] * rows)
    listing = run_report(tree, *form, clock=None).stdout.decode("ascii")
    trace = tree.root.parent / (tree.root.name + ".trace")
    prefix = [*STRACE, "-f", "-qq", "-o", str(trace), "-e", "trace=write"]
    try:
        terminal.start(under_fake_clock(tree, None, [REPORT, *form], prefix=prefix),
                       tree.environment(), tree.root)
        assert terminal.wait_for_status() == 0
        # The two runs read the host clock, a second apart at times: the moment the listing
        # was taken is all that may differ.
        assert (unstamped(terminal_lines(terminal))
                == unstamped(listing.rstrip("\n").split("\n")))
        writes = traced_writes(trace)
    finally:
        trace.unlink(missing_ok=True)
    # Each write ends with the row that fills 4 KiB, and a thirtieth of a second makes one due as
    # well, so the run's pace adds a few.
    assert len(listing) // 8192 < len(writes) <= rows // 10, len(writes)


def test_a_terminal_gets_every_row_before_the_failure_that_ends_the_listing(tree, terminal):
    """The rows judged before a read fails reach the terminal ahead of the report on standard
    error, none lost and none after it."""
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(b"01/01/20")] * 200)
    listing = run_report(tree, clock=None).stdout.decode("ascii").split("\n")
    prefix = [*STRACE, "-f", "-qq", "-o", "/dev/null", "-P", str(tree.users_path),
              "-e", "trace=pread64", "-e", "inject=pread64:error=EIO:when=150"]
    terminal.start(under_fake_clock(tree, None, [REPORT], prefix=prefix), tree.environment(),
                   tree.root)
    assert terminal.wait_for_status() == 57
    lines = terminal_lines(terminal)
    heading = 4
    assert lines[:heading + 149] == listing[:heading + 149]
    assert lines[heading + 149].startswith("Device I/O error in module QALSW100 at address ")
    assert len(lines) == heading + 150


def test_a_row_gathered_on_a_terminal_is_shown_while_the_pass_goes_on(tree, terminal):
    """Two expired users, then a slow pass over users who have not expired: the rows are shown
    while the pass goes on, not at its end, though they fill no write."""
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(b"01/01/20")] * 2 + [user_record(b"12/31/99")] * 20)
    listing = run_report(tree, clock=None).stdout.decode("ascii").split("\n")
    command = under_fake_clock(tree, None, [REPORT], prefix=held_at_every_user_file_read(tree))
    terminal.start(command, tree.environment(), tree.root)
    terminal.wait_for(lambda: listing[5] in terminal.text(), "the second row")
    assert terminal.status() is None, "the rows came at the end"
    assert terminal.wait_for_status() == 0


def test_where_the_sweep_would_stop_with_type_mismatch(tree):
    tree.write_config(level=10, grace=0)
    records = [user_record(expiry=b"01/01/26"), user_record(expiry=b"%1/01/26", level=50),
               user_record(expiry=b"%1/01/26"), user_record(expiry=b"01/01/26")]
    tree.write_users(records)
    rows = csv_rows(tree, "--all")
    changes = csv_rows(tree, "--changes")
    table = run_report(tree)
    before = tree.users()
    result = tree.run()
    assert_failure(result, "Type mismatch")
    assert result.log is None
    assert changed_records(before, result.users) == predicted(rows) == {1: (1, 1)}
    assert [(row["record"], row["verdict"], row["flags"]) for row in rows] == [
        ("1", "expired", ""), ("2", "exempt", ""), ("3", "stops", "Type mismatch")]
    # The changes end with the record the sweep stops at, as the listing does.
    assert [(row["record"], row["verdict"]) for row in changes] == [("1", "expired"), ("3", "stops")]
    assert table.returncode == 0
    assert table.stdout.decode().splitlines()[-3:] == [
        'The sweep stops at record 3 with "Type mismatch" (exit status 13)',
        "No run log entry; before it: deleted 1, locked out 1; 1 change tonight",
        "Records checked 3 of 4"]


def test_the_report_changes_nothing(tree):
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(expiry=b"01/01/26"), user_record(expiry=b"        ")])
    os.utime(tree.users_path, ns=(1_000_000_000, 2_000_000_000))
    before = tree.users()
    listing = sorted(tree.root.rglob("*"))
    for arguments in ((), ("--all",), ("--csv",)):
        assert run_report(tree, *arguments).returncode == 0
    assert tree.users() == before
    assert tree.users_path.stat().st_mtime_ns == 2_000_000_000
    assert sorted(tree.root.rglob("*")) == listing   # no log, no file created


@needs_root()
def test_a_user_file_the_reader_may_not_write(tree):
    """Opened read-only: an unprivileged user can list a user file only root may change."""
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(expiry=b"01/01/26")])
    tree.users_path.chmod(0o444)
    completed = run_report(tree, "--csv", user=NOBODY)
    assert completed.returncode == 0, completed
    assert completed.stdout.decode().splitlines()[1].startswith("1,0,10,01/01/26,0,0,expired,1,1")


def test_a_missing_user_file_is_not_created(tree):
    tree.write_config(level=10, grace=0)
    tree.users_path.parent.mkdir(parents=True)
    completed = run_report(tree)
    assert completed.returncode == 0, completed
    assert completed.stdout.decode().splitlines()[-2:] == [
        "Run log totals: deleted 0, locked out 0; 0 change tonight", "Records checked 0 of 0"]
    assert not tree.users_path.exists()


# (error number, text, how the tree is spoiled, whether the failing step is the same code, the
# line that follows the report after a failure of a name: what was looked for, ROOT standing for
# the tree)
FAILURES = [
    (53, "File not found", lambda tree: None, True, "looked for QALSWEEP.CFG in ROOT"),
    (62, "Input past end of file", lambda tree: tree.write_config(data=b"a\r\nb\r\n1\r\n"), True,
     None),
    (6, "Overflow", lambda tree: tree.write_config(level=32768), True, None),
    (76, "Path not found", lambda tree: tree.write_config(bbs="NOWHERE"), False,
     "looked for NOWHERE\\MWORK\\USERS.DAT at ROOT/NOWHERE/MWORK/USERS.DAT"),
    (76, "Path not found", lambda tree: tree.write_config(bbs="C:\\TRIBBS"), False,
     "looked for C:\\TRIBBS\\MWORK\\USERS.DAT at /TRIBBS/MWORK/USERS.DAT"),
    (64, "Bad file name", lambda tree: tree.write_config(bbs="TRI|BBS"), False,
     "looked for TRI|BBS\\MWORK\\USERS.DAT, which names no host path"),
    (68, "Device unavailable", lambda tree: tree.write_config(bbs="1:\\TRIBBS"), False,
     "looked for 1:\\TRIBBS\\MWORK\\USERS.DAT, which names no host path"),
    (75, "Path/File access error", lambda tree: (tree.write_config(),
                                                  tree.users_path.parent.mkdir(parents=True),
                                                  tree.users_path.symlink_to("USERS.DAT")), False,
     "looked for TRIBBS\\MWORK\\USERS.DAT at ROOT/TRIBBS/MWORK/USERS.DAT"),
    (54, "Bad file mode", lambda tree: tree.write_config(bbs="LPT1:"), False, None),
]


def as_the_sweep_writes_it(stderr):
    """The report tool's report line on standard error, framed as the sweep frames its report."""
    assert stderr.endswith(b"\n"), stderr
    return b"\r\n" + stderr.split(b"\n")[0] + b"\r\n"


@pytest.mark.parametrize("arguments", [(), ("--json",)])
@pytest.mark.parametrize("number, text, arrange, same_step, looked_for", FAILURES)
def test_failures_match_the_sweep(tree, number, text, arrange, same_step, looked_for,
                                  arguments):
    """The same line and exit status, on standard error with nothing on standard output; the
    same address too where both fail in the same step (the user file is opened read-only by
    the report, read-write by the sweep). After a failure of a name the report names what it
    looked for; the sweep's report stays one line."""
    arrange(tree)
    report = run_report(tree, *arguments)
    sweep = tree.run()
    assert report.returncode == sweep.status == number, (report, sweep)
    assert report.stdout == b""
    assert_report(Result.of(report, as_the_sweep_writes_it(report.stderr)), text)
    assert_report(sweep, text)
    assert b"looked for" not in sweep.output and sweep.output.endswith(b"\r\n"), sweep
    following = unwrapped(report.stderr.decode())[1:]
    expected = [] if looked_for is None else [
        "qalsweep-report: " + looked_for.replace("ROOT", str(tree.root))]
    assert following == expected
    assert all(len(line) <= 80 for line in report.stderr.decode().splitlines())
    if same_step:
        assert as_the_sweep_writes_it(report.stderr) == sweep.output


def test_a_read_failure_follows_the_rows_judged_before_it(tree):
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(expiry=b"01/01/26")] * 3)
    # Only the user file's reads are traced, one a record, so the third is the third record's.
    fail = [*STRACE, "-f", "-qq", "-o", "/dev/null", "-P", str(tree.users_path),
            "-e", "trace=pread64", "-e", "inject=pread64:error=EIO:when=3"]
    whole = run_report(tree, "--csv").stdout.decode().splitlines()
    completed = run_report(tree, "--csv", prefix=fail)
    assert completed.stdout.decode().splitlines() == whole[:3]
    assert_failure(Result.of(completed, as_the_sweep_writes_it(completed.stderr)),
                   "Device I/O error")


PROMPT = "Hit any key to return to system"


def test_a_failure_at_a_terminal_waits_for_no_key(tree, terminal):
    """Standard input and both output streams on the terminal: the sweep would prompt here."""
    terminal.start(under_fake_clock(tree, DEFAULT_CLOCK, [REPORT]), tree.environment(),
                   tree.root)
    assert terminal.wait_for_status() == 53
    lines = terminal.text().split("\n")
    assert lines[0].startswith("File not found in module QALSW100 at address ")
    assert len(lines[0]) == len("File not found in module QALSW100 at address 0000:0000")
    assert lines[1] == f"qalsweep-report: looked for QALSWEEP.CFG in {tree.root}"
    assert lines[2:] == [""] * (len(lines) - 2) and PROMPT not in terminal.text()
    assert terminal.cursor()[:2] == (3, 1)


def held_at_every_user_file_read(tree):
    """A strace prefix that holds every read of the user file a while, so that a run is still
    inside its loop when a key reaches it."""
    return [*STRACE, "-f", "-qq", "-o", "/dev/null", "-P", str(tree.users_path),
            "-e", "trace=pread64", "-e", "inject=pread64:delay_enter=200000"]


def reading_the_user_file(terminal):
    """Whether the program that strace started in the terminal holds the user file open."""
    tracer = terminal.pid()
    try:
        children = Path(f"/proc/{tracer}/task/{tracer}/children").read_text().split()
        return any(os.readlink(entry).endswith("/USERS.DAT")
                   for child in children for entry in Path(f"/proc/{child}/fd").iterdir())
    except (FileNotFoundError, ProcessLookupError):
        return False


# (program, its status after Ctrl-C): the report ends as an interactive tool does, the sweep
# ignores the break keys and finishes its run.
@pytest.mark.parametrize("program, status", [(REPORT, 130), (PROGRAM, 0)])
def test_ctrl_c_ends_the_report_and_not_the_sweep(tree, terminal, program, status):
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(expiry=b"01/01/20")] * 4)
    # On the host's clock, which the date holds on any day: the fixed clock's preloaded library
    # would leave its shared memory in /dev/shm behind the signal.
    command = under_fake_clock(tree, None, [program], prefix=held_at_every_user_file_read(tree))
    # The shell around the program keeps running to write its status: a trap, unlike an
    # ignored signal, is not handed on to the program.
    terminal.start(command, tree.environment(), tree.root, before="trap : INT;")
    terminal.wait_for(lambda: terminal.pid_path.exists() and reading_the_user_file(terminal),
                      "the user file open")
    terminal.send("C-c")
    assert terminal.wait_for_status() == status
    swept = [words(tree.users(), index) for index in range(4)]
    assert swept == ([(0, 0)] * 4 if program == REPORT else [(1, 1)] * 4)
    assert (tree.log() is None) == (program == REPORT)


def test_a_reader_that_stops_early_ends_it_quietly(tree):
    """As with any filter, `qalsweep-report | head` ends by SIGPIPE, with no report."""
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(expiry=b"01/01/20")] * 10_000)
    # On the host's clock: the fixed clock's preloaded library would leave its shared memory in
    # /dev/shm behind the signal.
    process = subprocess.Popen(under_fake_clock(tree, None, [REPORT, "--all"]),
                               cwd=tree.root, env=tree.environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # The listing is far longer than the pipe holds, so a write is still to come.
    wait_readable(process.stdout, "the listing")
    assert process.stdout.readline().startswith(b"TRIBBS\\MWORK\\USERS.DAT as of ")
    process.stdout.close()
    _, stderr = process.communicate(timeout=120)
    assert process.returncode == -13 and stderr == b""


def test_a_failed_write_of_the_listing(tree):
    tree.write_config(level=10, grace=0)
    tree.write_users([user_record(expiry=b"01/01/26")])
    with open("/dev/full", "wb") as full:
        completed = run_report(tree, "--all", stdout=full)
    assert_failure(Result.of(completed, as_the_sweep_writes_it(completed.stderr)), "Disk full")


# --today in either form judges as the clock of that day would, in every format; a closing --
# ends the options and changes nothing.
@pytest.mark.parametrize("today", [("--today", "04-14-2026"), ("--today", "2026-04-14"),
                                   ("--today=2026-04-14",), ("--today=04-14-2026",),
                                   ("--today", "2026-04-14", "--")])
def test_today_in_either_form_stands_for_the_clock(tree, today):
    board = demo_tree(tree, DEFAULT_CLOCK)
    for arguments in ((), ("--all", "--csv"), ("--json",)):
        given = run_report(board, *arguments, *today, clock="2031-07-01 12:00:00")
        clock = run_report(board, *arguments, clock="2026-04-14 23:59:59")
        # Only the moment the listing was taken tells them apart: none where no clock was read.
        shown = clock.stdout
        if "--json" in arguments:
            taken = b'"taken":"2026-04-14T23:59:59"'
            assert shown.count(taken) == 1
            shown = shown.replace(taken, b'"taken":null')
        assert given.returncode == 0 and given.stdout == shown
        if not arguments:
            assert given.stdout.startswith(b"TRIBBS\\MWORK\\USERS.DAT as of 04-14-2026: ")


def odd_bytes_tree(tree):
    """Expiry texts of every byte value, CSV's own characters among them, flagged records
    exempt or current, and a stop before the last record."""
    tree.write_config(level=10, grace=0, delete="NO")
    texts = [bytes(range(start, start + 8)) for start in range(0, 256, 8)]
    texts += [b'a,b"c\\d', b"01/01/26", b"12/31/95", b"1-5-96", b"        "]
    records = [user_record(expiry=text, level=level)
               for level in (10, 11) for text in texts] + [user_record(expiry=b"%1/01/26")]
    tree.write_users(records + [user_record(expiry=b"01/01/26")])
    return tree


def json_as_csv(row):
    """A JSON row in the CSV's own text: empty new words where JSON has null."""
    text = {name: "" if row[name] is None else str(row[name]) for name in CSV_FIELDS}
    text["flags"] = ", ".join(row["flags"])
    return text


def totals_of(every_row, listing):
    """The totals as the CSV of every record checked tells them."""
    expired = [row for row in every_row if row["verdict"] == "expired"]
    stops = every_row and every_row[-1]["verdict"] == "stops"
    unlisted = [row for row in every_row if row["verdict"] not in ("expired", "stops")]
    return {"checked": len(every_row),
            "deleted": sum(int(row["new_delete"]) for row in expired),
            "locked_out": sum(int(row["new_lock"]) for row in expired),
            "flagged_unlisted": 0 if listing else sum(bool(row["flags"]) for row in unlisted),
            "change_tonight": sum((row["new_lock"], row["new_delete"]) != (row["lock"], row["delete"])
                                  for row in expired),
            "stop": {"record": len(every_row), "error": 13, "text": "Type mismatch"}
            if stops else None}


# (the tree, its grace days)
JSON_TREES = [(lambda tree: demo_tree(tree, DEFAULT_CLOCK), 30), (odd_bytes_tree, 0)]


@pytest.mark.parametrize("make, grace", JSON_TREES)
@pytest.mark.parametrize("listing", [(), ("--all",)])
def test_json_holds_the_csv_rows_the_flags_and_the_totals(tree, make, grace, listing):
    board = make(tree)
    completed = run_report(board, "--json", *listing)
    assert completed.returncode == 0, completed.stderr
    document = json.loads(completed.stdout.decode("ascii"))
    assert list(document) == ["settings", "rows", "totals"]
    assert [json_as_csv(row) for row in document["rows"]] == csv_rows(board, *listing)
    users = board.users()
    for row in document["rows"]:
        base = row["offset"]
        assert row["expiry_latin1"].encode("latin-1") == expiry_text(users, base // RECORD_SIZE)
    records = len(users) // RECORD_SIZE
    assert document["settings"] == {
        "user_file": "TRIBBS\\MWORK\\USERS.DAT", "user_file_latin1": "TRIBBS\\MWORK\\USERS.DAT",
        "today": "2026-03-14", "record_count": records, "max_level": 10, "grace_days": grace,
        "lock": True, "delete": False, "all_records": bool(listing),
        "user_file_path": str(board.users_path), "user_file_path_latin1": str(board.users_path),
        "taken": "2026-03-14T02:30:05"}
    assert document["totals"] == {"record_count": records,
                                  **totals_of(csv_rows(board, "--all"), listing)}


@pytest.mark.parametrize("arguments, message", [
    (["--bogus"], "unknown argument '--bogus'"),
    (["extra"], "unknown argument 'extra'"),
    # Only the whole name of an option is taken, alone or before its "=".
    (["--check", "--at-mostly", "10"], "unknown argument '--at-mostly'"),
    (["--todays=2026-03-14"], "unknown argument '--todays=2026-03-14'"),
    (["--all-records"], "unknown argument '--all-records'"),
    (["--today"], "missing the date after '--today'"),
    (["--today", "02-30-2026"], "not a date MM-DD-YYYY or YYYY-MM-DD: '02-30-2026'"),
    (["--today", "2026-02-30"], "not a date MM-DD-YYYY or YYYY-MM-DD: '2026-02-30'"),
    (["--today=2026-3-14"], "not a date MM-DD-YYYY or YYYY-MM-DD: '2026-3-14'"),
    (["--today=20260314"], "not a date MM-DD-YYYY or YYYY-MM-DD: '20260314'"),
    (["--today", "26-03-14"], "not a date MM-DD-YYYY or YYYY-MM-DD: '26-03-14'"),
    (["--today", "2026-03-14T02:30"], "not a date MM-DD-YYYY or YYYY-MM-DD: '2026-03-14T02:30'"),
    (["--today", "0000-01-01"], "not a date MM-DD-YYYY or YYYY-MM-DD: '0000-01-01'"),
    (["--csv", "--json"], "only one of --csv and --json, not also '--json'"),
    (["--json", "--csv"], "only one of --csv and --json, not also '--csv'"),
    (["--", "--all"], "takes no operand, not '--all'"),
    (["--all", "--", "extra"], "takes no operand, not 'extra'"),
    (["--", "--help"], "takes no operand, not '--help'"),
    (["--help", "--all"], "--help is answered only alone, not beside '--all'"),
    (["--all", "--help"], "--help is answered only alone, not beside '--all'"),
    (["--check", "-h"], "-h is answered only alone, not beside '--check'"),
    (["--version", "--help"], "--version is answered only alone, not beside '--help'"),
    (["--today", "--version"], "--version is answered only alone, not beside '--today'"),
    (["--all", "--changes"], "only one of --all and --changes, not also '--changes'"),
    (["--at-most", "10%"], "--at-most needs '--check'"),
    (["--check", "--at-most"], "missing the limit after '--at-most'"),
    (["--check", "--at-most", "ten"],
     "not a number of users N or a per cent P% up to 100%: 'ten'"),
    (["--check", "--at-most=101%"],
     "not a number of users N or a per cent P% up to 100%: '101%'"),
    (["--check", "--at-most", "-5"], "not a number of users N or a per cent P% up to 100%: '-5'"),
    (["--check", "--csv"],
     "--check lists no records, so it takes none of '--all --changes --csv --json'"),
    (["--check", "--at-most", "5", "--at-most", "50"], "given more than once: '--at-most'"),
    (["--check", "--at-most=5", "--at-most=5"], "given more than once: '--at-most'"),
    (["--today", "2026-03-14", "--today=2026-04-14"], "given more than once: '--today'"),
    (["--csv", "--csv"], "given more than once: '--csv'"),
    (["--json", "--all", "--json"], "given more than once: '--json'"),
    (["--all", "--all"], "given more than once: '--all'"),
    (["--changes", "--changes"], "given more than once: '--changes'"),
    (["--check", "--check"], "given more than once: '--check'"),
    (["--all", "--all=yes"], "unknown argument '--all=yes'"),
])
def test_usage_errors(tree, arguments, message):
    tree.write_config()
    completed = run_report(tree, *arguments)
    assert completed.returncode == 2 and completed.stdout == b""
    assert completed.stderr.decode() == \
        f"qalsweep-report: {message}; try 'qalsweep-report --help'\n"


@pytest.mark.parametrize("argument, start", [
    ("--help", "Usage: qalsweep-report [--all | --changes] [--csv | --json] [--today DATE] [--]\n"),
    ("-h", "Usage: qalsweep-report [--all | --changes] [--csv | --json] [--today DATE] [--]\n"),
    ("--version", f"qalsweep-report {VERSION}\n"),
])
def test_help_and_version_read_nothing(tree, argument, start):
    completed = run_report(tree, argument)
    assert completed.returncode == 0 and completed.stdout.decode().startswith(start)
    # Standard output that takes nothing: the status says so, and nothing else is written.
    with open("/dev/full", "wb") as full:
        refused = run_report(tree, argument, stdout=full)
    assert refused.returncode == 1 and refused.stderr == b""


def readme_week_recipe():
    """The README's command that lists the users who expire within a week."""
    text = (HERE.parents[1] / "README.md").read_text()
    section = text[text.index("### Users who expire within a week"):]
    start = section.index("```sh\n") + len("```sh\n")
    return section[start:section.index("```", start)]


def test_the_readme_lists_the_users_who_expire_within_a_week(tree):
    """On 03-14-2026, with no grace: the users whose expiry falls from tonight's run to the run a
    week ahead, and none that tonight's run marks already or that expire later."""
    tree.write_config(level=10, grace=0)
    expiries = [b"01/01/26", b"03/14/26", b"03/16/26", b"03/20/26", b"03/21/26", b"04/01/26",
                b"12/31/99"]
    tree.write_users([user_record(expiry=expiry) for expiry in expiries])
    before = snapshot(tree.root)
    scratch = tree.root.parent / (tree.root.name + ".tmp")
    stand_ins = tree.root.parent / (tree.root.name + ".bin")
    scratch.mkdir()
    stand_ins.mkdir()
    try:
        # The report and date on the fixed clock, date's "a week from now" too, through
        # stand-ins that exec them under it: preloaded into the shell, whose exit skips the
        # library's cleanup, the clock would leave its shared memory in /dev/shm.
        for name, program in [("qalsweep-report", REPORT), ("date", shutil.which("date"))]:
            faked = shlex.join(under_fake_clock(tree, DEFAULT_CLOCK, [program]))
            (stand_ins / name).write_text(f'#!/bin/sh\nexec {faked} "$@"\n')
            (stand_ins / name).chmod(0o755)
        command = ["sh", "-c", readme_week_recipe().replace("/srv/tribbs", str(tree.root))]
        listed = subprocess.run(command, cwd="/", stdin=subprocess.DEVNULL, capture_output=True,
                                env={**tree.environment(), "PATH": f"{stand_ins}:/usr/bin:/bin",
                                     "TMPDIR": str(scratch)}, text=True, timeout=60)
        left = list(scratch.iterdir())
    finally:
        shutil.rmtree(scratch)
        shutil.rmtree(stand_ins)
    assert (listed.stderr, left) == ("", [])
    assert [line.split(",")[3] for line in listed.stdout.splitlines()] == [
        "03/14/26", "03/16/26", "03/20/26"]
    assert snapshot(tree.root) == before


@pytest.mark.parametrize("argument", ["--help", "-h"])
def test_the_demo_help_prints_its_usage_and_does_nothing_else(tree, argument):
    before = snapshot(tree.root)
    completed = subprocess.run([sys.executable, str(DEMO), argument], cwd=tree.root,
                               env=tree.environment(), capture_output=True, text=True)
    assert (completed.returncode, completed.stderr) == (0, "")
    assert completed.stdout.startswith("Builds a demonstration TriBBS tree")
    assert "tools/demo.py --make-only DIR" in completed.stdout
    assert all(len(line) <= 80 for line in completed.stdout.splitlines())
    assert snapshot(tree.root) == before


@pytest.mark.parametrize("program", [PROGRAM, REPORT], ids=["qalsweep", "qalsweep-report"])
def test_the_help_text_fits_80_columns(tree, program):
    completed = subprocess.run([program, "--help"], cwd=tree.root, env=tree.environment(),
                               stdin=subprocess.DEVNULL, capture_output=True, text=True)
    assert completed.returncode == 0 and completed.stdout.startswith("Usage: ")
    assert max(len(line) for line in completed.stdout.splitlines()) <= 80, completed.stdout
