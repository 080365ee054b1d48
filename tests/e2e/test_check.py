"""The preflight against the run it foresees: every row of the fault matrix, of the odd-file tests
and of the lock tests runs twice, `qalsweep-report --check` first and `qalsweep` after it, and the
two must end alike while the check changes nothing anywhere. Then the limit on one night's
changes, the nightly cron line as written, the listing of tonight's changes and the LF hint."""

import fcntl
import os
import re
import shlex
import shutil
import subprocess
from contextlib import ExitStack
from pathlib import Path

import pytest

import test_fault_matrix as matrix
import test_odd_files as odd
import test_overlap as overlap
from conftest import (ERROR_NUMBERS, HERE, PROGRAM, RECORD_SIZE, STRACE, log_entry, loop_device,
                      needs_root, snapshot, unwrapped, user_record, with_words, words)

REPORT = os.environ.get("QALSWEEP_REPORT") or str(Path(PROGRAM).with_name("qalsweep-report"))
REFUSED_NIGHT = 3

# Faults that no preflight can see, since they arise only when the run writes: the check ends 0
# and the run fails. A FIFO's reader is not probed, as opening the FIFO would be the probe.
UNFORESEEABLE = {"users write fails", "users delete-word write fails", "users write-protected",
                 "users write refused",
                 "log write fails", "created log's write fails", "log device fails",
                 "log FIFO without a reader"}

# What the check may do: no opening for writing or creating, no lock but a shared one, no write
# but to its own output, no change of any name, mode, owner or time.
AUDITED_CALLS = ("open,openat,openat2,creat,fcntl,flock,write,pwrite64,pwritev,pwritev2,"
                 "truncate,ftruncate,unlink,unlinkat,rename,renameat,renameat2,mkdir,mkdirat,"
                 "mknod,mknodat,link,linkat,symlink,symlinkat,chmod,fchmod,fchmodat,chown,fchown,"
                 "fchownat,lchown,utimensat,utime,utimes,futimesat")
WRITING_OPEN = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND")
EXCLUSIVE_LOCK = re.compile(r"F_(?:OFD_)?SETLKW?, \{l_type=F_WRLCK|LOCK_EX")
NAME_CHANGES = re.compile(r"^(?:truncate|ftruncate|unlink|unlinkat|rename|renameat|renameat2|"
                          r"mkdir|mkdirat|mknod|mknodat|link|linkat|symlink|symlinkat|chmod|"
                          r"fchmod|fchmodat|chown|fchown|fchownat|lchown|utimensat|utime|utimes|"
                          r"futimesat|pwrite64|pwritev|pwritev2)\(")


def times(root):
    """Every entry's modification and change times: a file the check touched shows it here."""
    return {str(path.relative_to(root)): (path.lstat().st_mtime_ns, path.lstat().st_ctime_ns)
            for path in [root, *root.rglob("*")]}


def report_command(tree, fault, *arguments):
    return tree.command(fault.clock, fault.prefix, fault.user, fault.frozen,
                        program=REPORT) + list(arguments)


def run(tree, command):
    completed = subprocess.run(command, cwd=tree.root, env=tree.environment(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
    assert b"Sanitizer" not in completed.stderr, completed.stderr.decode(errors="replace")
    assert b"runtime error" not in completed.stderr, completed.stderr.decode(errors="replace")
    return completed


def audit(trace):
    """The calls of the check that could change something; libfaketime's own shared memory
    aside."""
    found = []
    for line in trace.read_text(errors="replace").splitlines():
        call = re.sub(r"^\d+ +", "", line)
        if "/dev/shm/" in call or " = -1 " in call:
            continue
        if call.startswith(("open", "creat")) and WRITING_OPEN.search(call):
            found.append(call)
        elif call.startswith(("fcntl", "flock")) and EXCLUSIVE_LOCK.search(call):
            found.append(call)
        elif call.startswith("write(") and not re.match(r"write\([12][<,]", call):
            found.append(call)
        elif NAME_CHANGES.match(call):
            found.append(call)
    return found


# The steps of the run's pass over the records: the reads of a record's expiry text and level,
# the writes of its two words, and the pieces of its expiry date.
PASS_LOCATIONS = ("1400:0040", "1400:0044", "1400:0050", "1400:0054", "1300:0001", "1300:0002",
                  "1300:0003")


def report_line(stream):
    lines = [line for line in stream.decode(errors="replace").splitlines()
             if " in module QALSW100 at address " in line]
    return lines[-1] if lines else None


def whole_users(before, after, swept):
    """The records whose two words the run wrote whole."""
    count = len(before) // RECORD_SIZE
    return sum(1 for index in range(count)
               if words(after, index) != words(before, index)
               and words(after, index) == words(swept, index))


def regular_bytes(path):
    """The bytes of a regular file; None for anything else, which is never read."""
    return path.read_bytes() if path.is_file() else None


def check_then_run(tree, fault, swept):
    """The check, audited where the fault leaves strace free, then the run under the same fault;
    returns both and the number of users whose words the run rewrote."""
    before, stamps = snapshot(tree.root), times(tree.root)
    users_before = regular_bytes(tree.users_path)
    traced = not any("strace" in part for part in fault.prefix)
    trace = tree.root.parent / (tree.root.name + ".check-trace")
    command = report_command(tree, fault, "--check")
    if traced:
        command = [*STRACE, "-f", "-y", "-qq", "-o", str(trace), "-e", "trace=" + AUDITED_CALLS,
                   *command]
    try:
        check = run(tree, command)
        if traced:
            assert audit(trace) == []
    finally:
        trace.unlink(missing_ok=True)
    assert snapshot(tree.root) == before, "the check changed a file"
    assert times(tree.root) == stamps, "the check touched a file"
    sweep = run(tree, tree.command(fault.clock, fault.prefix, fault.user, fault.frozen))
    users_after = regular_bytes(tree.users_path)
    rewritten = 0
    if users_before is not None and users_after is not None:
        rewritten = whole_users(users_before, users_after, swept)
    return check, sweep, rewritten


# The failures of a name, after which the check names the host path it looked for; a built-in
# device name, refused at these steps, stands for no host path.
NAME_FAILURES = {53, 64, 67, 68, 75, 76}
DEVICE_STEPS = {"1400:0014", "1700:0014", "1700:0018", "1700:001C"}
NO_USERS = 4


def assert_alike(name, check, sweep, rewritten):
    """The check ends as the run does, with the run's own report line, and says how far the run
    came; a fault only the run's writes meet leaves the check at 0. A run that would sweep no
    user is refused. Every line of the check fits 80 columns."""
    errors, output = unwrapped(check.stderr.decode()), unwrapped(check.stdout.decode())
    assert all(len(line) <= 80 for line in (check.stdout + check.stderr).decode().splitlines())
    if name in UNFORESEEABLE:
        assert sweep.returncode != 0 and check.returncode == 0, (sweep.stdout[-200:], check.stderr)
        return
    if check.returncode == NO_USERS and sweep.returncode == 0:
        assert errors[-1].startswith("qalsweep-report: refused: no user to sweep: "), errors
        assert output[-1].startswith("qalsweep-report: the next run locks out 0, "), output
        return
    assert check.returncode == sweep.returncode, (check.stderr, sweep.stdout[-200:])
    if sweep.returncode == 0:
        assert output[-1].startswith("qalsweep-report: the next run")
        return
    assert report_line(check.stderr) == report_line(sweep.stdout), check.stderr
    text = next(text for text, number in ERROR_NUMBERS.items() if number == sweep.returncode)
    how_far = ("before rewriting any user's words" if rewritten == 0 else
               f"after rewriting {rewritten} user's words" if rewritten == 1 else
               f"after rewriting {rewritten} users' words")
    # A failure in the check's pass over the records names the record, as the listing does; one
    # before or after the pass names none. A fault the check meets before its pass, at its
    # first reads, the run meets at a record.
    location = report_line(sweep.stdout).rsplit(" ", 1)[-1]
    at_record = ("at record 2 " if name == "users expiry type mark" else
                 r"(?:at record \d+ )?" if location in PASS_LOCATIONS else "")
    assert re.fullmatch(f'qalsweep-report: the run would fail with {sweep.returncode} '
                        f'"{re.escape(text)}" {at_record}{re.escape(how_far)}',
                        errors[-1]), check.stderr
    named = [line for line in errors if line.startswith(("qalsweep-report: looked for ",
                                                         "qalsweep-report: drives "))]
    device = report_line(check.stderr).endswith(tuple(DEVICE_STEPS))
    assert len(named) == (sweep.returncode in NAME_FAILURES and not device), check.stderr


# The fault matrix, each row with the run log and, where the run fails before its log, without.
MATRIX = [(case[0], case[1], case[4]) for case in matrix.CASES]


@needs_root()
@pytest.mark.parametrize("arrange,old_log", [row[1:] for row in MATRIX],
                         ids=[row[0] for row in MATRIX])
def test_the_check_foresees_each_fault_of_the_matrix(tree, request, arrange, old_log):
    name = request.node.callspec.id.removesuffix(", no log")
    matrix.lay_out(tree)
    with ExitStack() as stack:
        fault = arrange(tree, stack)
        if not old_log:
            tree.log_path.unlink()
        check, sweep, rewritten = check_then_run(tree, fault, matrix.swept_users())
    assert_alike(name, check, sweep, rewritten)


@needs_root()
@pytest.mark.parametrize("arrange,mark", [row[1:] for row in matrix.TORN],
                         ids=[row[0] for row in matrix.TORN])
def test_the_check_foresees_a_log_the_disk_or_the_limit_cannot_take(tree, request, arrange, mark):
    matrix.lay_out(tree)
    tree.log_path.unlink()
    kept = matrix.TORN_BASE[:len(matrix.TORN_BASE) - len(mark)]
    with ExitStack() as stack:
        prefix, _ = arrange(stack, tree, kept + mark)
        check, sweep, rewritten = check_then_run(tree, matrix.Fault(prefix=prefix),
                                                 matrix.swept_users())
    assert_alike(request.node.callspec.id, check, sweep, rewritten)


def odd_stand_in(path, kind):
    def arrange(tree, stack):
        odd.replace(tree, path, odd.stand_in(stack, kind))
        return matrix.Fault()
    return arrange


def log_socket(tree, stack):
    odd.replace(tree, "SWEEP.LOG", odd.bound_socket(stack))
    return matrix.Fault()


def log_fifo(reader):
    def arrange(tree, stack):
        odd.replace(tree, "SWEEP.LOG", odd.fifo)
        if reader:
            descriptor = os.open(tree.log_path, os.O_RDONLY | os.O_NONBLOCK)
            stack.callback(os.close, descriptor)
        return matrix.Fault()
    return arrange


def log_block_device(tree, stack):
    image = tree.root.parent / (tree.root.name + ".img")
    image.write_bytes(bytes(range(256)) * 1024)
    stack.callback(image.unlink)
    device = stack.enter_context(loop_device(image))
    tree.write_config(log=device)
    return matrix.Fault()


def size_limit(limit):
    def arrange(tree, stack):
        return matrix.Fault(prefix=["prlimit", f"--fsize={limit}"])
    return arrange


def entry_at_the_size_limit(short):
    """A log longer than the user file, and a file-size limit where the night's entry would end,
    or that many bytes short of it."""
    def arrange(tree, stack):
        old = b"x" * (len(odd.ORIGINAL) + 1000) + b"\r\n"
        tree.log_path.write_bytes(old)
        entry = log_entry(b"03-14-2026", deleted=len(odd.RECORDS), locked=len(odd.RECORDS))
        return matrix.Fault(prefix=["prlimit", f"--fsize={len(old) + len(entry) - short}"])
    return arrange


def empty_write_only_users(tree, stack):
    """An empty user file this account may write but not read: no record is read, so it is
    no failure."""
    tree.users_path.write_bytes(b"")
    return matrix.owned_with_mode(odd.USERS, 0o222)(tree, stack)


def held_lock(take):
    def arrange(tree, stack):
        descriptor = os.open(tree.users_path, os.O_RDWR)
        stack.callback(os.close, descriptor)
        take(descriptor)
        return matrix.Fault()
    return arrange


# The odd files and the locks of other programs, each on the tree of its own tests.
ODD_ROWS = [(f"{path.split('/')[-1]} {kind}", odd_stand_in(path, kind), False)
            for path, kind in odd.NOT_REGULAR] + [
    ("log socket", log_socket, False),
    ("log FIFO with a reader", log_fifo(True), False),
    ("log FIFO without a reader", log_fifo(False), False),
    ("log block device", log_block_device, True),
] + [(f"file size limit {label}", size_limit(limit), False) for label, limit in odd.LIMITS] + [
    ("file size limit at the entry's end", entry_at_the_size_limit(0), False),
    ("file size limit a byte before the entry's end", entry_at_the_size_limit(1), False),
    ("empty users write-only file", empty_write_only_users, True),
]
def bsd_lock(kind):
    """A BSD lock of the whole file, as flock(1) takes one."""
    return lambda descriptor: fcntl.flock(descriptor, kind | fcntl.LOCK_NB)


LOCK_ROWS = [(label, held_lock(take)) for label, take, _ in overlap.LOCKS] + [
    ("exclusive BSD lock", held_lock(bsd_lock(fcntl.LOCK_EX))),
    ("shared BSD lock", held_lock(bsd_lock(fcntl.LOCK_SH)))]


@pytest.mark.parametrize("arrange,root", [row[1:] for row in ODD_ROWS],
                         ids=[row[0] for row in ODD_ROWS])
def test_the_check_foresees_each_odd_file(tree, request, arrange, root):
    if root and os.geteuid() != 0:
        pytest.skip("needs root (skipped: not run as root)")
    odd.lay_out(tree)
    with ExitStack() as stack:
        fault = arrange(tree, stack)
        check, sweep, rewritten = check_then_run(tree, fault, odd.SWEPT)
    assert_alike(request.node.callspec.id, check, sweep, rewritten)


@pytest.mark.parametrize("arrange", [row[1] for row in LOCK_ROWS],
                         ids=[row[0] for row in LOCK_ROWS])
def test_the_check_foresees_each_lock_of_another_program(tree, request, arrange):
    overlap.lay_out(tree)
    with ExitStack() as stack:
        fault = arrange(tree, stack)
        check, sweep, rewritten = check_then_run(tree, fault, overlap.swept(overlap.records()))
    assert_alike(request.node.callspec.id, check, sweep, rewritten)


# The limit on one night: 100 records of which `expired` have expired, against each limit; the
# whole board, and a count above the records, let every user through.
LIMIT_ROWS = [(limit, expired, status)
              for limit, at in [("10%", 10), ("50%", 50), ("7", 7)]
              for expired, status in [(at - 1, 0), (at, 0), (at + 1, REFUSED_NIGHT)]] + [
    ("100%", 100, 0), ("0%", 2, REFUSED_NIGHT), ("500", 100, 0)]


def board(tree, expired, records=100):
    """Expired users first (01/01/20), the others never expiring (12/31/99), on any clock."""
    tree.write_config()
    tree.write_users([user_record(b"01/01/20" if index < expired else b"12/31/99")
                      for index in range(records)])


@pytest.mark.parametrize("limit,expired,status", LIMIT_ROWS,
                         ids=[f"{row[1]} against {row[0]}" for row in LIMIT_ROWS])
def test_at_most_refuses_a_night_above_the_limit(tree, limit, expired, status):
    board(tree, expired)
    before = snapshot(tree.root)
    check = run(tree, [REPORT, "--check", "--at-most", limit])
    assert snapshot(tree.root) == before
    assert check.returncode == status, check.stderr
    summary = unwrapped(check.stdout.decode())[-1]
    assert summary == (f"qalsweep-report: the next run locks out {expired}, clears the lock word "
                       f"of 0, deletes {expired} and clears the delete word of 0 of 100 users "
                       f"({expired} change tonight); its entry goes to SWEEP.LOG")
    refusal = [line for line in unwrapped(check.stderr.decode()) if "refused" in line]
    if status == 0:
        assert refusal == []
    else:
        shown = limit if not limit.endswith("%") else f"{limit} ({int(limit[:-1])} of 100 records)"
        assert refusal == [f"qalsweep-report: refused: {expired} users change tonight, more than "
                           f"--at-most {shown}; the run would lock out {expired} and delete "
                           f"{expired}"]


def cron_command(tree, bindir, plans):
    """The cron example's command, as installed for this board: the account's field and the
    schedule taken off, the board's directory, the directory of its plans and the programs'
    directory put in."""
    line = [line for line in (HERE.parents[1] / "contrib" / "qalsweep.cron").read_text()
            .splitlines() if line and not line.startswith(("#", "SHELL="))][0]
    command = line.split(None, 6)[6]
    return (command.replace("/srv/tribbs", str(tree.root))
            .replace("/var/lib/qalsweep", str(plans)).replace("@QALSWEEP_BINDIR@", str(bindir)))


def fake_logger(directory, logged):
    """A logger that notes its arguments on a line, then each line of the file it is given."""
    (directory / "logger").write_text(
        f'#!/bin/sh\nprintf "%s\\n" "$*" >> {shlex.quote(str(logged))}\n'
        f'while [ $# -gt 1 ]; do [ "$1" = -f ] && cat "$2" >> {shlex.quote(str(logged))}; '
        'shift; done\n')
    os.chmod(directory / "logger", 0o755)


def spoil_mwork(tree):
    (tree.root / "TRIBBS" / "MWORK" / "USERS.DAT").unlink()
    (tree.root / "TRIBBS" / "MWORK").rmdir()


def lf_config(tree):
    tree.write_config((tree.root / "QALSWEEP.CFG").read_bytes().replace(b"\r\n", b"\n"))


def warned_config(tree):
    tree.write_config(delete="x")


# (the board, how it is spoiled, whether the night sweeps, the lines mailed and logged after the
# status line, as they read unwrapped, ROOT standing for the board): every line the preflight
# writes on standard error reaches both, in order.
CRON_ROWS = [
    ("at the limit", 10, None, True, None),
    ("above the limit", 11, None, False, [
        "qalsweep-report: refused: 11 users change tonight, more than --at-most 10% (10 of 100 "
        "records); the run would lock out 11 and delete 11"]),
    ("no MWORK", 10, spoil_mwork, False, [
        "Path not found in module QALSW100 at address 1400:0028",
        "qalsweep-report: looked for TRIBBS\\MWORK\\USERS.DAT at ROOT/TRIBBS/MWORK/USERS.DAT",
        "qalsweep-report: the run would fail with 76 \"Path not found\" before rewriting any "
        "user's words"]),
    ("LF line ends", 10, lf_config, False, [
        "Input past end of file in module QALSW100 at address 1200:0012",
        "qalsweep-report: hint: QALSWEEP.CFG ends its lines with LF alone, but DOS line ends "
        "(CR LF) are expected; convert it with unix2dos QALSWEEP.CFG (package dos2unix) or "
        "sed -i 's/$/\\r/' QALSWEEP.CFG",
        "qalsweep-report: the run would fail with 62 \"Input past end of file\" before "
        "rewriting any user's words"]),
    ("a warning on a good night", 10, warned_config, True, [
        "qalsweep-report: warning: QALSWEEP.CFG line 7, item 7: \"x\" is neither Y, YES, DEL "
        "or X, which turn delete mode on, nor N, NO or empty; delete mode is off"]),
]


@pytest.mark.parametrize("expired,spoil,swept,lines", [row[1:] for row in CRON_ROWS],
                         ids=[row[0] for row in CRON_ROWS])
def test_the_cron_line_passes_every_line_of_the_check_to_its_mail_and_logger(tree, expired,
                                                                            spoil, swept, lines):
    board(tree, expired)
    if spoil is not None:
        spoil(tree)
    logged = tree.root.parent / (tree.root.name + ".logger")
    fake = tree.root.parent / (tree.root.name + ".bin")
    fake.mkdir()
    fake_logger(fake, logged)
    plans = tree.root.parent / (tree.root.name + ".plans")
    plans.mkdir()
    before = tree.users()
    scratch = tree.root.parent / (tree.root.name + ".tmp")
    scratch.mkdir()
    try:
        # As cron runs it: sh -c, where cron hands on a \% as a %.
        command = cron_command(tree, Path(PROGRAM).parent, plans).replace("\\%", "%")
        completed = subprocess.run(["sh", "-c", command], cwd="/", timeout=60,
                                   env={"PATH": f"{fake}:/usr/bin:/bin", "TMPDIR": str(scratch)},
                                   capture_output=True, text=True)
        log_lines = logged.read_text().splitlines() if logged.exists() else []
        left = list(scratch.iterdir())
        kept = [path.name for path in plans.iterdir()]
    finally:
        logged.unlink(missing_ok=True)
        (fake / "logger").unlink()
        fake.rmdir()
        shutil.rmtree(scratch)
        shutil.rmtree(plans, ignore_errors=True)
    assert completed.returncode == 0 and completed.stderr == "" and left == [], completed
    status = 0 if swept else REFUSED_NIGHT if "refused" in lines[0] else int(
        re.search(r"fail with (\d+)", " ".join(lines)).group(1))
    # The night's plan is kept either way, a night that does not end 0 marked with its status.
    assert len(kept) == 1 and kept[0].endswith(
        ".json" if status == 0 else f".failed-{status}.json"), kept
    if swept:
        assert tree.users() == with_words(before, range(expired), delete=0 if spoil else 1)
    else:
        assert tree.users() == before and tree.log() is None
    if lines is None:
        assert log_lines == [] and completed.stdout == ""
        return
    mailed = [f"nightly sweep in {tree.root} ended with exit status {status}:"] + [
        line.replace("ROOT", str(tree.root)) for line in lines]
    assert unwrapped(completed.stdout) == mailed
    assert all(len(line) <= 80 for line in completed.stdout.splitlines()[1:])
    assert log_lines[0].startswith("-t qalsweep -p user.err -f ")
    assert log_lines[1:] == completed.stdout.splitlines()


def changes_board(tree):
    """Expired users whose words already hold what the sweep writes, beside ones they do not,
    and users who have not expired or are above the ceiling, marked or not: the sweep leaves
    those as they are, whatever their words hold."""
    tree.write_config(delete="NO")
    records = [user_record(b"01/01/20", lock=1), user_record(b"01/01/20"),
               user_record(b"01/01/20", lock=1, delete=1), user_record(b"12/31/99"),
               user_record(b"01/01/20", lock=1, delete=0), user_record(b"01/01/20", lock=0,
                                                                        delete=1),
               user_record(b"12/31/99", lock=1, delete=1),
               user_record(b"01/01/20", level=200, lock=1, delete=1)]
    tree.write_users(records)


def listed(tree, *arguments):
    completed = run(tree, [REPORT, "--changes", *arguments])
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.decode()


def changed_records(before, after):
    return sorted(index + 1 for index in range(len(before) // RECORD_SIZE)
                  if words(before, index) != words(after, index))


def test_changes_lists_exactly_what_the_sweep_then_changes(tree):
    changes_board(tree)
    csv_rows = listed(tree, "--csv").splitlines()[1:]
    json_rows = [line for line in listed(tree, "--json").splitlines() if line.startswith(
        '{"record"')]
    table = listed(tree).splitlines()
    before = tree.users()
    assert tree.run(clock=None).status == 0
    changed = changed_records(before, tree.users())
    assert changed == [2, 3, 6]
    assert [int(row.split(",")[0]) for row in csv_rows] == changed
    assert [int(re.match(r'\{"record":(\d+)', row).group(1)) for row in json_rows] == changed
    assert [int(line.split()[0]) for line in table if re.match(r" +\d+ ", line)] == changed
    assert "Run log totals: deleted 0, locked out 5; 3 change tonight" in table
    # After the sweep nothing is left to change, though five users are still expired.
    assert listed(tree, "--csv").splitlines()[1:] == []
    after = listed(tree).splitlines()
    assert "Run log totals: deleted 0, locked out 5; 0 change tonight" in after
    assert not [line for line in after if re.match(r" +\d+ ", line)]


# (the modes of the changes board, what the check says the run does to its five expired users):
# a mode that is off clears its word where it holds 1.
WORD_ROWS = [
    (dict(delete="NO"), "locks out 5, clears the lock word of 0, deletes 0 and clears the delete "
     "word of 2 of 8 users (3 change tonight)", [2, 3, 6]),
    (dict(lock="NO"), "locks out 0, clears the lock word of 3, deletes 5 and clears the delete "
     "word of 0 of 8 users (4 change tonight)", [1, 2, 3, 5]),
]


@pytest.mark.parametrize("modes,counts,changed", WORD_ROWS, ids=["lock on", "delete on"])
def test_the_check_counts_the_words_the_sweep_then_changes(tree, modes, counts, changed):
    changes_board(tree)
    tree.write_config(**modes)
    check = run(tree, [REPORT, "--check"])
    assert check.returncode == 0, check.stderr
    output = unwrapped(check.stdout.decode())
    assert f"records: 8 judged; 5 expired, of whom {len(changed)} change tonight" in output
    assert output[-1] == f"qalsweep-report: the next run {counts}; its entry goes to SWEEP.LOG"
    before = tree.users()
    assert tree.run(clock=None).status == 0
    assert changed_records(before, tree.users()) == changed


LF_HINT = re.compile(r"qalsweep-report: hint: QALSWEEP\.CFG ends its lines with LF alone, but DOS "
                     r"line ends \(CR LF\) are expected; convert it with unix2dos QALSWEEP\.CFG "
                     r"\(package dos2unix\) or sed -i 's/\$/\\r/' QALSWEEP\.CFG")


@pytest.mark.parametrize("line_end,hint", [(b"\n", True), (b"\r\n", False)], ids=["LF", "CR LF"])
@pytest.mark.parametrize("arguments", [(), ("--check",)], ids=["listing", "check"])
def test_the_lf_hint_for_a_configuration_with_linux_line_ends(tree, line_end, hint, arguments):
    # The MWORK directory is missing, so that the CR LF file fails too, for its own reason.
    tree.write_config()
    data = (tree.root / "QALSWEEP.CFG").read_bytes().replace(b"\r\n", line_end)
    tree.write_config(data)
    completed = run(tree, [REPORT, *arguments])
    expected = "Input past end of file" if hint else "Path not found"
    assert completed.returncode == ERROR_NUMBERS[expected]
    lines = unwrapped(completed.stderr.decode())
    assert lines[0].startswith(expected + " in module QALSW100 at address ")
    assert [bool(LF_HINT.fullmatch(line)) for line in lines].count(True) == (1 if hint else 0)
    # The sweep's own report stays as it is.
    sweep = tree.run(clock=None)
    assert b"hint" not in sweep.output and sweep.status == completed.returncode


def no_user_file(tree):
    tree.users_path.unlink()


def empty_user_file(tree):
    tree.users_path.write_bytes(b"")


def part_of_a_record(tree):
    tree.users_path.write_bytes(user_record()[:100])


# (the user file, its host path's fate in the refusal): a night that would sweep nobody.
NO_USER_ROWS = [
    ("missing", no_user_file, "is missing (the run would create it empty)"),
    ("empty", empty_user_file, "holds no whole record"),
    ("part of a record", part_of_a_record, "holds no whole record"),
]


@pytest.mark.parametrize("spoil,fate", [row[1:] for row in NO_USER_ROWS],
                         ids=[row[0] for row in NO_USER_ROWS])
def test_a_night_that_would_sweep_nobody_is_refused(tree, spoil, fate):
    """No TriBBS board has no users: the check ends 4 and creates nothing; the sweep itself goes
    on as before."""
    board(tree, 1, records=1)
    spoil(tree)
    before = snapshot(tree.root)
    check = run(tree, [REPORT, "--check"])
    assert snapshot(tree.root) == before
    assert check.returncode == NO_USERS, check.stderr
    assert unwrapped(check.stderr.decode()) == [
        f"qalsweep-report: refused: no user to sweep: {tree.users_path} {fate}; item 4 of "
        "QALSWEEP.CFG names the TriBBS directory"]
    sweep = run(tree, tree.command(clock=None))
    assert sweep.returncode == 0 and len(tree.users() or b"") < RECORD_SIZE


SUBSET_PID = 'mount -t proc -o subset=pid proc /proc && exec "$@"'


# (the BSD lock another program holds, whether the check sees it without the table of locks): an
# exclusive one still meets the check's own shared lock.
@needs_root()
@pytest.mark.parametrize("kind,unseen", [(fcntl.LOCK_SH, True), (fcntl.LOCK_EX, False)],
                         ids=["shared", "exclusive"])
def test_a_bsd_lock_the_check_cannot_see_is_not_vouched_for(tree, kind, unseen):
    """Under a /proc mounted with subset=pid (systemd's ProcSubset=pid), in a mount namespace of
    the check's own, the kernel's table of locks is gone: the check says that it cannot see BSD
    locks instead of vouching for them. With the table the same lock ends it as the run."""
    overlap.lay_out(tree)
    namespace = ["unshare", "-m", "sh", "-c", SUBSET_PID, "sh"]
    with ExitStack() as stack:
        held_lock(bsd_lock(kind))(tree, stack)
        hidden = run(tree, tree.command(clock=None, prefix=namespace, program=REPORT,
                                        arguments=["--check"]))
        seen = run(tree, tree.command(clock=None, program=REPORT, arguments=["--check"]))
        sweep = run(tree, tree.command(clock=None, prefix=namespace))
    assert seen.returncode == sweep.returncode == ERROR_NUMBERS["Permission denied"]
    assert report_line(seen.stderr) == report_line(sweep.stdout)
    if not unseen:
        assert report_line(hidden.stderr) == report_line(seen.stderr)
        return
    assert hidden.returncode == 0, hidden.stderr
    (users,) = [line for line in unwrapped(hidden.stdout.decode()) if line.startswith("user file")]
    assert ("no other program holds an open-file lock on it, but BSD locks (flock) cannot be "
            "seen here, as /proc/locks cannot be read, so the run may still find one") in users
    assert "of either kind" not in hidden.stdout.decode()


def lines_with_root(lines, tree):
    return [line.replace("ROOT", str(tree.root)) for line in lines]


# (the configuration's items changed, the check's status, the lines it writes on standard error
# as they read unwrapped, ROOT standing for the board): after a failure of a name the host path
# looked for, without a drive map.
LOOKED_FOR_ROWS = [
    ("no configuration", None, 53, ["looked for QALSWEEP.CFG in ROOT"]),
    ("no MWORK", dict(bbs="NOWHERE"), 76,
     ["looked for NOWHERE\\MWORK\\USERS.DAT at ROOT/NOWHERE/MWORK/USERS.DAT"]),
    ("a drive letter without a map", dict(bbs="C:\\TRIBBS"), 76,
     ["looked for C:\\TRIBBS\\MWORK\\USERS.DAT at /TRIBBS/MWORK/USERS.DAT"]),
    ("a bad character", dict(bbs="TRI<BBS"), 64,
     ["looked for TRI<BBS\\MWORK\\USERS.DAT, which names no host path"]),
    ("a log in a missing directory", dict(log="NOWHERE\\SWEEP.LOG"), 76,
     ["looked for NOWHERE\\SWEEP.LOG at ROOT/NOWHERE/SWEEP.LOG"]),
    ("a log that is a directory", dict(log="TRIBBS"), 75, ["looked for TRIBBS at ROOT/TRIBBS"]),
    ("a log with a drive letter", dict(log="C:\\LOGS\\SWEEP.LOG"), 76,
     ["looked for C:\\LOGS\\SWEEP.LOG at /LOGS/SWEEP.LOG"]),
    ("a log of a bad name", dict(log="SWEEP.LOG;1"), 64,
     ["looked for SWEEP.LOG;1, which names no host path"]),
    ("a log on a device", dict(log="LPT1:"), 54, []),
    ("a log named as the user file", dict(log="TRIBBS\\MWORK\\USERS.DAT"), 55, []),
]


@pytest.mark.parametrize("items,status,looked_for", [row[1:] for row in LOOKED_FOR_ROWS],
                         ids=[row[0] for row in LOOKED_FOR_ROWS])
def test_the_check_names_the_host_path_it_looked_for(tree, items, status, looked_for):
    board(tree, 1, records=10)
    if items is None:
        (tree.root / "QALSWEEP.CFG").unlink()
    else:
        tree.write_config(**items)
    check = run(tree, [REPORT, "--check"])
    sweep = run(tree, tree.command(clock=None))
    assert check.returncode == sweep.returncode == status, check.stderr
    errors = unwrapped(check.stderr.decode())
    assert errors[0] == report_line(sweep.stdout)
    assert errors[1:-1] == lines_with_root(["qalsweep-report: " + line for line in looked_for],
                                           tree)
    assert errors[-1].startswith(f"qalsweep-report: the run would fail with {status} ")
    assert all(len(line) <= 80 for line in check.stderr.decode().splitlines())
    # The sweep's own report stays one line.
    assert b"looked for" not in sweep.stdout


# (QALSWEEP.CFG, the check's status, its warnings as they read unwrapped): the run reads each as
# its rules say, and the check says where a sysop meant otherwise.
WARNING = "qalsweep-report: warning: QALSWEEP.CFG line "
LINT_ROWS = [
    ("clean", b"Board\r\nSysop\r\n1\r\nTRIBBS\r\n10\r\n30\r\nNO\r\nYES\r\nSWEEP.LOG\r\n", 0, []),
    ("grace 30 days", b"Board\r\nSysop\r\n1\r\nTRIBBS\r\n10\r\n30 days\r\nNO\r\nYES\r\n"
     b"SWEEP.LOG\r\n", 0, [
         WARNING + '6, item 6: text after the number, "days", is read as item 7, and every '
         "later item moves down by one",
         WARNING + '6, item 7: "days" is neither Y, YES, DEL or X, which turn delete mode on, '
         "nor N, NO or empty; delete mode is off",
         WARNING + '8, item 9: "YES" reads as an answer, not as the run log\'s path: the run '
         "appends its entry to a file of that name (NO or an empty item writes no log)",
         WARNING + '9, item 10: more than nine items: "SWEEP.LOG" and what follows is not read; '
         "a comma outside double quotes ends an item"]),
    ("level with a word", b"Board\r\nSysop\r\n1\r\nTRIBBS\r\n10x\r\n30\r\nNO\r\nYES\r\n"
     b"SWEEP.LOG\r\n", 0, [WARNING + '5, item 5: text after the number, "x", is ignored']),
    ("lower-case x", b"Board\r\nSysop\r\n1\r\nTRIBBS\r\n10\r\n30\r\nNO\r\nx\r\nSWEEP.LOG\r\n", 0,
     [WARNING + '8, item 8: "x" is neither Y, YES, LOCK or X, which turn lock mode on, nor N, '
      "NO or empty; lock mode is off"]),
    ("log as a number", b"Board\r\nSysop\r\n1\r\nTRIBBS\r\n10\r\n30\r\nNO\r\nYES\r\n0\r\n", 0,
     [WARNING + '9, item 9: "0" reads as a number, not as the run log\'s path: the run appends '
      "its entry to a file of that name (NO or an empty item writes no log)"]),
    ("a comma in item 1", b"Board, Inc.\r\nSysop\r\n1\r\nTRIBBS\r\n10\r\n30\r\nNO\r\nYES\r\n"
     b"SWEEP.LOG\r\n", 76, [
         WARNING + '2, item 3: "Sysop" holds no number and reads as 0',
         WARNING + '4, item 5: "TRIBBS" holds no number and reads as 0',
         WARNING + '6, item 7: "30" is neither Y, YES, DEL or X, which turn delete mode on, nor '
         "N, NO or empty; delete mode is off",
         WARNING + '8, item 9: "YES" reads as an answer, not as the run log\'s path: the run '
         "appends its entry to a file of that name (NO or an empty item writes no log)",
         WARNING + '9, item 10: more than nine items: "SWEEP.LOG" and what follows is not read; '
         "a comma outside double quotes ends an item"]),
]


@pytest.mark.parametrize("data,status,warnings", [row[1:] for row in LINT_ROWS],
                         ids=[row[0] for row in LINT_ROWS])
def test_the_check_warns_of_items_no_sysop_meant(tree, data, status, warnings):
    board(tree, 10)
    tree.write_config(data)
    check = run(tree, [REPORT, "--check"])
    assert check.returncode == status == run(tree, tree.command(clock=None)).returncode
    errors = unwrapped(check.stderr.decode())
    assert [line for line in errors if line.startswith("qalsweep-report: warning:")] == warnings
    # The warnings come right after the configuration's line and change nothing else.
    assert errors[:len(warnings)] == warnings
    assert all(len(line) <= 80 for line in check.stderr.decode().splitlines())
