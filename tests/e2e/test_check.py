"""The preflight against the run it foresees: every row of the fault matrix, of the odd-file tests
and of the lock tests runs twice, `qalsweep-report --check` first and `qalsweep` after it, and the
two must end alike while the check changes nothing anywhere. Then the limit on one night's
changes, the nightly cron line as written, the listing of tonight's changes and the LF hint."""

import fcntl
import os
import re
import shlex
import subprocess
from contextlib import ExitStack
from pathlib import Path

import pytest

import test_fault_matrix as matrix
import test_odd_files as odd
import test_overlap as overlap
from conftest import (ERROR_NUMBERS, HERE, PROGRAM, RECORD_SIZE, log_entry, loop_device, needs_root,
                      snapshot, user_record, with_words, words)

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
        command = ["strace", "-f", "-y", "-qq", "-o", str(trace), "-e", "trace=" + AUDITED_CALLS,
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


def assert_alike(name, check, sweep, rewritten):
    """The check ends as the run does, with the run's own report line, and says how far the run
    came; a fault only the run's writes meet leaves the check at 0."""
    if name in UNFORESEEABLE:
        assert sweep.returncode != 0 and check.returncode == 0, (sweep.stdout[-200:], check.stderr)
        return
    assert check.returncode == sweep.returncode, (check.stderr, sweep.stdout[-200:])
    if sweep.returncode == 0:
        assert check.stdout.decode().splitlines()[-1].startswith("qalsweep-report: the next run")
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
                        check.stderr.decode().splitlines()[-1]), check.stderr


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
    summary = check.stdout.decode().splitlines()[-1]
    assert summary == (f"qalsweep-report: the next run locks out {expired} and deletes "
                       f"{expired} of 100 users ({expired} change tonight); its entry goes to "
                       "SWEEP.LOG")
    refusal = [line for line in check.stderr.decode().splitlines() if "refused" in line]
    if status == 0:
        assert refusal == []
    else:
        shown = limit if not limit.endswith("%") else f"{limit} ({int(limit[:-1])} of 100 records)"
        assert refusal == [f"qalsweep-report: refused: {expired} users change tonight, more than "
                           f"--at-most {shown}; the run would lock out {expired} and delete "
                           f"{expired}"]


def cron_command(tree, bindir, logger_dir):
    """The cron example's command, as installed for this board: the account's field and the
    schedule taken off, the board's directory and the programs' directory put in."""
    line = [line for line in (HERE.parents[1] / "contrib" / "qalsweep.cron").read_text()
            .splitlines() if line and not line.startswith(("#", "SHELL="))][0]
    command = line.split(None, 6)[6]
    return (command.replace("/srv/tribbs", str(tree.root))
            .replace("@QALSWEEP_BINDIR@", str(bindir)))


@pytest.mark.parametrize("expired,swept", [(10, True), (11, False)],
                         ids=["at the limit", "above the limit"])
def test_the_cron_line_sweeps_only_a_night_the_check_passes(tree, expired, swept):
    board(tree, expired)
    logged = tree.root.parent / (tree.root.name + ".logger")
    fake = tree.root.parent / (tree.root.name + ".bin")
    fake.mkdir()
    (fake / "logger").write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> {shlex.quote(str(logged))}\n')
    os.chmod(fake / "logger", 0o755)
    before = tree.users()
    try:
        # As cron runs it: sh -c, where cron hands on a \% as a %.
        command = cron_command(tree, Path(PROGRAM).parent, fake).replace("\\%", "%")
        completed = subprocess.run(["sh", "-c", command], cwd="/",
                                   env={"PATH": f"{fake}:/usr/bin:/bin"}, timeout=60,
                                   capture_output=True)
        log_lines = logged.read_text().splitlines() if logged.exists() else []
    finally:
        logged.unlink(missing_ok=True)
        (fake / "logger").unlink()
        fake.rmdir()
    assert completed.returncode == 0, completed.stderr
    if swept:
        assert tree.users() == with_words(before, range(expired))
        assert log_lines == []
    else:
        assert tree.users() == before and tree.log() is None
        assert log_lines == [
            f"-t qalsweep -p user.err nightly sweep in {tree.root} ended with exit status 3: "
            f"qalsweep-report: refused: {expired} users change tonight, more than --at-most 10% "
            f"(10 of 100 records); the run would lock out {expired} and delete {expired}"]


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
    lines = completed.stderr.decode().splitlines()
    assert lines[0].startswith(expected + " in module QALSW100 at address ")
    assert [bool(LF_HINT.fullmatch(line)) for line in lines].count(True) == (1 if hint else 0)
    # The sweep's own report stays as it is.
    sweep = tree.run(clock=None)
    assert b"hint" not in sweep.output and sweep.status == completed.returncode
