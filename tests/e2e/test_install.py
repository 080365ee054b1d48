"""What a sysop installs: the files of cmake --install and of the .deb, man pages that render
without a warning, scheduling examples that systemd accepts, and a cron line and services that
hand on the failure report and nothing else."""

import datetime
import email.utils
import fcntl
import grp
import gzip
import itertools
import json
import os
import pwd
import re
import shlex
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from conftest import (ERROR_NUMBERS, HERE, PROGRAM, VERSION, entries, log_entry, not_in_this_build,
                      scratch_directory, unwrapped, user_record)

SOURCE = HERE.parents[1]
BUILD = Path(PROGRAM).resolve().parent
MAN_PAGES = ["man1/qalsweep.1", "man1/qalsweep-report.1", "man1/qalsweep-restore.1",
             "man5/qalsweep.cfg.5"]
EXAMPLES = ["qalsweep.cron", "qalsweep.logrotate", "qalsweep.service", "qalsweep.timer",
            "qalsweep@.service", "qalsweep@.timer"]
DOC = "share/doc/qalsweep"
INSTALLED = sorted(["bin/qalsweep", "bin/qalsweep-report", "bin/qalsweep-restore",
                    *(f"share/man/{page}.gz" for page in MAN_PAGES),
                    f"{DOC}/README.md.gz", f"{DOC}/QALSWEEP.CFG", f"{DOC}/copyright",
                    f"{DOC}/changelog.gz", *(f"{DOC}/examples/{name}" for name in EXAMPLES)])
# The compressed files and their sources.
COMPRESSED = [*((f"share/man/{page}.gz", f"man/{Path(page).name}") for page in MAN_PAGES),
              (f"{DOC}/changelog.gz", "packaging/changelog"), (f"{DOC}/README.md.gz", "README.md")]
SERVICES = ["qalsweep.service", "qalsweep@.service"]

pytestmark = pytest.mark.skipif(not (BUILD / "CMakeCache.txt").exists(),
                                reason=f"{BUILD} is not a CMake build directory")


def tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} is not installed")
    return path


def files_below(root):
    return sorted(str(path.relative_to(root)) for path in Path(root).rglob("*")
                  if not path.is_dir())


def cache_entry(name):
    match = re.search(rf"^{name}:\w+=(.*)$", (BUILD / "CMakeCache.txt").read_text(), re.M)
    return match and match.group(1)


@pytest.fixture(scope="module")
def prefix():
    root = scratch_directory("qsinstall")
    try:
        subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(root)], check=True,
                       stdout=subprocess.DEVNULL)
        yield root
    finally:
        shutil.rmtree(root, ignore_errors=True)


def test_install_places_every_file_below_the_prefix(prefix):
    assert files_below(prefix) == INSTALLED
    for program in ("qalsweep", "qalsweep-report", "qalsweep-restore"):
        assert os.access(prefix / "bin" / program, os.X_OK)
    version = subprocess.run([prefix / "bin" / "qalsweep-report", "--version"],
                             capture_output=True, check=True)
    assert version.stdout == f"qalsweep-report {VERSION}\n".encode()
    examples = prefix / DOC / "examples"
    for service in SERVICES:
        text = (examples / service).read_text()
        assert f"ExecStart=/bin/sh -c '{prefix}/bin/qalsweep-report --check" in text
        assert f" {prefix}/bin/qalsweep >" in text
    cron = (examples / "qalsweep.cron").read_text()
    assert f" {prefix}/bin/qalsweep-report --check" in cron
    assert f" {prefix}/bin/qalsweep >\"$g\"; }}" in cron
    assert f" {prefix}/bin/qalsweep-report --changes --json >" in cron
    for service in SERVICES:
        assert f"  {prefix}/bin/qalsweep-report --changes --json >" in (examples / service).read_text()


@pytest.mark.parametrize("compressed, source", COMPRESSED,
                         ids=[Path(name).name for name, _ in COMPRESSED])
def test_compressed_files_hold_their_sources_without_name_or_time(prefix, compressed, source):
    data = (prefix / compressed).read_bytes()
    # gzip -9n: no flags (so no file name), modification time 0, best compression.
    assert data[:4] == b"\x1f\x8b\x08\x00" and data[4:8] == bytes(4) and data[8] == 2
    # The man pages' footers get the project's version.
    assert gzip.decompress(data) == \
        (SOURCE / source).read_bytes().replace(b"@PROJECT_VERSION@", VERSION.encode())


def test_the_copyright_file_is_machine_readable_and_holds_the_licence(prefix):
    paragraphs = (prefix / DOC / "copyright").read_text().split("\n\n")
    header, files = paragraphs
    assert header.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    assert "\nUpstream-Name: qalsweep\n" in header
    first, text = files.split("License: Expat\n", 1)
    assert first == "Files: *\nCopyright: 2026 The qalsweep developers\n"
    licence = (SOURCE / "LICENSE").read_text()
    assert "Copyright (c) 2026 The qalsweep developers\n" in licence
    body = licence.split("\n\n", 2)[2]
    assert text == "".join(f" {line or '.'}\n" for line in body.splitlines())


def test_the_sample_configuration_reads_as_nine_items(prefix, tmp_path):
    sample = prefix / "share/doc/qalsweep/QALSWEEP.CFG"
    lines = sample.read_bytes().split(b"\r\n")
    assert len(lines) == 10 and lines[-1] == b"" and b"\n" not in b"".join(lines)
    if any(Path(p).exists() for p in ("/srv/tribbs", "/srv/TRIBBS")):
        pytest.skip("the sample's board directory exists on this machine")
    shutil.copy(sample, tmp_path)
    run = subprocess.run([prefix / "bin" / "qalsweep-report"], cwd=tmp_path,
                         stdin=subprocess.DEVNULL, capture_output=True)
    # Read through its ninth item, it names a board directory that is not there.
    assert run.returncode == ERROR_NUMBERS["Path not found"], run


def cpack(directory, environment=None):
    """The .deb of this build in directory. cpack first brings the build up to date, so the
    tests' runs, side by side in their shares, take turns through a lock in the build
    directory: two builds of one tree at once would spoil it."""
    with open(BUILD / "cpack.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        subprocess.run([tool("cpack"), "--config", str(BUILD / "CPackConfig.cmake"), "-G", "DEB",
                        "-B", str(directory)], check=True, stdout=subprocess.DEVNULL,
                       env=environment)
    (deb,) = Path(directory).glob("qalsweep_*.deb")
    return deb


@pytest.fixture(scope="module")
def package():
    """The .deb made by cpack, and its files unpacked."""
    dpkg_deb = tool("dpkg-deb")
    directory = scratch_directory("qsdeb")
    try:
        deb = cpack(directory)
        subprocess.run([dpkg_deb, "-x", deb, directory / "root"], check=True)
        yield deb, directory / "root"
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def test_the_deb_holds_the_same_files(package):
    dpkg_deb = tool("dpkg-deb")
    deb, root = package
    listing = subprocess.run([dpkg_deb, "-c", deb], capture_output=True, text=True,
                             check=True).stdout
    entries = [line.split() for line in listing.splitlines()]
    files = sorted(entry[-1].removeprefix("./usr/") for entry in entries
                   if not entry[0].startswith("d"))
    assert files == INSTALLED
    programs = {f"./usr/{name}" for name in INSTALLED if name.startswith("bin/")}
    for entry in entries:
        mode = "drwxr-xr-x" if entry[0].startswith("d") else \
            "-rwxr-xr-x" if entry[-1] in programs else "-rw-r--r--"
        assert entry[:2] == [mode, "root/root"], entry
    fields = subprocess.run([dpkg_deb, "-f", deb, "Package", "Depends"], capture_output=True,
                            text=True, check=True).stdout
    assert fields.startswith("Package: qalsweep\n") and "libc6" in fields
    for service in SERVICES:
        text = (root / "usr" / DOC / "examples" / service).read_text()
        assert "ExecStart=/bin/sh -c '/usr/bin/qalsweep-report --check" in text
        assert " /usr/bin/qalsweep >" in text


def cpack_twice(environments, directory):
    """For each environment, two .deb files of this build, made at least a second apart; the
    runs of the pairs take turns, so that the others' runs fill the second."""
    debs, started = {}, {}
    for run in ("first", "second"):
        for name, environment in environments.items():
            if run == "second":
                time.sleep(max(0.0, started[name] + 1 - time.monotonic()))
            started[name] = time.monotonic()
            debs.setdefault(name, []).append(
                cpack(directory / name / run, environment).read_bytes())
    return debs


def test_two_cpack_runs_of_one_commit_give_the_same_deb(tmp_path):
    """Every file's time in the archives, and theirs, is SOURCE_DATE_EPOCH: the date of the
    changelog's latest entry, or the packager's own."""
    environment = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
    debs = cpack_twice({"default": environment,
                        "given": {**environment, "SOURCE_DATE_EPOCH": "1700000000"}}, tmp_path)
    first, second = debs["default"]
    assert first == second
    listing = subprocess.run([tool("dpkg-deb"), "-c", "/dev/stdin"], input=first,
                             capture_output=True, check=True,
                             env={**environment, "TZ": "UTC"}).stdout.decode()
    trailer = next(line for line in (SOURCE / "packaging/changelog").read_text().splitlines()
                   if line.startswith(" -- "))
    dated = email.utils.parsedate_to_datetime(trailer.split(">  ", 1)[1])
    assert {" ".join(line.split()[3:5]) for line in listing.splitlines()} == {
        dated.astimezone(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M")}
    given = debs["given"]
    assert given[0] == given[1] != first


def test_the_deb_names_its_maintainer_and_describes_itself(package):
    deb, root = package
    fields = subprocess.run([tool("dpkg-deb"), "-f", deb], capture_output=True, text=True,
                            check=True).stdout
    field = dict(re.findall(r"^(\S+): (.*)$", fields, re.M))
    assert (field["Section"], field["Priority"]) == ("utils", "optional")
    after = fields[fields.index("\nDescription: "):].splitlines()[2:]
    description = list(itertools.takewhile(lambda line: line.startswith(" "), after))
    assert len(description) >= 5 and " ." in description
    assert all(len(line) <= 80 for line in description)
    # The changelog names the same maintainer and the package's version.
    changelog = root / "changelog"
    changelog.write_bytes(gzip.decompress((root / "usr" / DOC / "changelog.gz").read_bytes()))
    parsed = subprocess.run([tool("dpkg-parsechangelog"), "-l", changelog], capture_output=True,
                            text=True, check=True).stdout
    entry = dict(re.findall(r"^(\S+): (.*)$", parsed, re.M))
    assert (entry["Source"], entry["Version"]) == ("qalsweep", field["Version"])
    assert entry["Maintainer"] == field["Maintainer"]
    assert re.fullmatch(r"The qalsweep developers <[\w.-]+@[\w-]+(\.[\w-]+)+>",
                        field["Maintainer"])
    assert "localhost" not in field["Maintainer"]


@not_in_this_build(cache_entry("QALSWEEP_SANITIZE") == "ON",
                   "a sanitizer build goes without the hardening flags")
@pytest.mark.parametrize("program", ["qalsweep", "qalsweep-report", "qalsweep-restore"])
def test_the_packaged_programs_are_stripped_and_hardened(package, program):
    readelf = tool("readelf")
    binary = package[1] / "usr/bin" / program

    def read(*options):
        return subprocess.run([readelf, "-W", *options, binary], capture_output=True, text=True,
                              check=True).stdout

    sections = read("-S")
    assert not re.search(r"\] \.(symtab|debug_\w+|comment) ", sections), sections
    assert "Position-Independent Executable" in read("-h")
    assert "GNU_RELRO" in read("-l")
    assert re.search(r"\(FLAGS\)\s+BIND_NOW", read("-d"))
    symbols = read("--dyn-syms")
    assert "__stack_chk_fail@" in symbols and re.search(r"__\w+_chk@", symbols.replace(
        "__stack_chk_fail@", ""))


def fortify_level(entry):
    """The _FORTIFY_SOURCE level a compile command of compile_commands.json compiles with, as
    the compiler itself defines it from the command's flags."""
    arguments = shlex.split(entry["command"])
    flags = [argument for index, argument in enumerate(arguments[1:], 1)
             if argument not in ("-c", "-o", entry["file"]) and arguments[index - 1] != "-o"]
    defined = subprocess.run([arguments[0], *flags, "-dM", "-E", "-x", "c++", "/dev/null"],
                             capture_output=True, text=True, check=True, cwd=entry["directory"])
    match = re.search(r"^#define _FORTIFY_SOURCE (\d+)$", defined.stdout, re.M)
    return match and int(match.group(1))


@not_in_this_build(cache_entry("QALSWEEP_SANITIZE") == "ON",
                   "a sanitizer build goes without the hardening flags")
@pytest.mark.parametrize("packager, level", [
    ("", 2), ("-D_FORTIFY_SOURCE=3", 3), ("-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3", 3),
    ("-D_FORTIFY_SOURCE=1", 2), ("-O2 -D_FORTIFY_SOURCE=3", 3)])
def test_a_packagers_higher_fortify_level_is_kept(tmp_path, packager, level):
    """The programs' sources are compiled at the packager's level (CXXFLAGS), and at 2 when it
    asks for less or nothing."""
    subprocess.run(["cmake", "-S", SOURCE, "-B", tmp_path, "-DBUILD_TESTING=OFF",
                    "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"], check=True, stdout=subprocess.DEVNULL,
                   env={**os.environ, "CXXFLAGS": packager})
    commands = json.loads((tmp_path / "compile_commands.json").read_text())
    levels = {Path(entry["file"]).relative_to(SOURCE).as_posix(): fortify_level(entry)
              for entry in commands if entry["file"].endswith("main.cpp")}
    assert levels == {"sweep/main.cpp": level, "report/report_main.cpp": level,
                      "restore/restore_main.cpp": level}


@pytest.mark.parametrize("page", MAN_PAGES)
def test_man_pages_render_without_warnings(page):
    source = SOURCE / "man" / Path(page).name
    checks = [[tool("groff"), "-man", "-ww", "-z", str(source)]]
    if shutil.which("man"):
        checks.append(["man", "--warnings", "-l", str(source)])
    for command in checks:
        run = subprocess.run(command, capture_output=True, text=True,
                             env={**os.environ, "MANWIDTH": "80"})
        assert run.returncode == 0 and run.stderr == "", (command, run.stderr)


def test_the_manual_names_every_error_number_and_text():
    manual = (SOURCE / "man/qalsweep.1").read_text()
    status = manual[manual.index(".SH EXIT STATUS"):manual.index(".SH \"PATHS ON LINUX\"")]
    for text, number in ERROR_NUMBERS.items():
        assert re.search(rf"^\.B {number}\n{re.escape(text)}( \\\(em[ \n]|\.\n)", status, re.M), \
            (number, text)


def test_the_manual_names_the_part_of_every_address():
    """Each segment an address of the report can have, as the sources give them, has its row
    in qalsweep(1); and the manual says that systemd's names for statuses 64 to 78 do not
    apply."""
    manual = (SOURCE / "man/qalsweep.1").read_text()
    table = manual[manual.index("Its first four digits name the part"):]
    table = table[:table.index(".PP\n")]
    rows = re.findall(r"^\.B ([0-9A-F]{4})$", table, re.M)
    segments = set()
    for source in SOURCE.glob("*/*.cpp"):
        text = source.read_text()
        segments |= set(re.findall(r"Location\{0x([0-9A-F]{4}),", text))
        segments |= set(re.findall(r"Segment = 0x([0-9A-F]{4});", text))
    assert segments and sorted(segments) == rows
    assert "do not apply" in " ".join(manual.split()) and "(USAGE, DATAERR, NOINPUT" in manual


def test_systemd_accepts_the_services_and_the_timers(prefix):
    analyze = tool("systemd-analyze")
    examples = prefix / DOC / "examples"
    # A template is checked through an instance of it.
    units = ["qalsweep.service", "qalsweep.timer", "qalsweep@srv-tribbs.service",
             "qalsweep@srv-tribbs.timer"]
    run = subprocess.run([analyze, "verify", *units], cwd=examples, capture_output=True,
                         text=True, env={**os.environ, "MANPATH": str(prefix / "share/man")})
    assert run.returncode == 0 and run.stderr == "", run.stderr


def unit_sections(path):
    """The settings of a unit file by section, continued lines joined as systemd joins them."""
    sections, section = {}, None
    for line in path.read_text().replace("\\\n", " ").splitlines():
        if line.startswith("["):
            section = sections.setdefault(line.strip("[]"), [])
        elif line and not line.startswith("#"):
            section.append(line)
    return sections


def test_the_template_is_the_single_board_unit_for_any_directory():
    single, template = (unit_sections(SOURCE / "contrib" / name) for name in SERVICES)
    assert [line.replace("/srv/tribbs", "%f") for line in single["Service"]] == \
        template["Service"]
    assert "WorkingDirectory=%f" in template["Service"]
    assert "ReadWritePaths=%f" in template["Service"]
    for name in ("qalsweep.timer", "qalsweep@.timer"):
        assert unit_sections(SOURCE / "contrib" / name)["Timer"] == [
            "OnCalendar=*-*-* 04:15:00", "Persistent=true"]
    # The cron example runs at the same time of day.
    cron = (SOURCE / "contrib/qalsweep.cron").read_text().splitlines()[-1]
    assert cron.split()[:5] == ["15", "4", "*", "*", "*"]


@pytest.mark.parametrize("service", SERVICES)
def test_the_service_runs_as_the_board_account_with_a_start_timeout(service):
    settings = unit_sections(SOURCE / "contrib" / service)["Service"]
    assert {"User=tribbs", "Group=tribbs", "Type=oneshot", "StandardInput=null",
            "PrivateTmp=yes", "ProtectSystem=strict", "NoNewPrivileges=yes",
            "SyslogIdentifier=qalsweep"} <= set(settings)
    assert any(re.fullmatch(r"TimeoutStartSec=\d+min", line) for line in settings)
    # A /proc of the service's own processes alone would hide the kernel's table of locks from
    # the preflight (see test_check.py).
    assert not any(line.startswith("ProcSubset=") for line in settings)


def exec_start(unit, setting="ExecStart"):
    """ExecStart= (or another Exec setting) of a unit as systemd hands it to the kernel: $$ is a
    lone $. The examples quote as the shell does and use no backslash escapes, which holds them
    to that; a % is written %%, as systemd reads a lone one as a specifier."""
    (line,) = [line for line in unit_sections(unit)["Service"] if line.startswith(setting + "=")]
    value = line.removeprefix(setting + "=")
    assert "\\" not in value and "%" not in value.replace("%%", "")
    assert "$" not in value.replace("$$", "")
    return shlex.split(value.replace("$$", "$").replace("%%", "%"))


@pytest.fixture
def board(tmp_path):
    """A board directory of 3000 users, the first three hundred of them expired: just the ten
    per cent that the examples' preflight lets through. And a logger that notes its arguments
    on a line, then each line of the file it is given."""
    root = scratch_directory("qscron")
    (root / "TRIBBS" / "MWORK").mkdir(parents=True)
    (root / "QALSWEEP.CFG").write_bytes(b"a\r\nb\r\n1\r\nTRIBBS\r\n10\r\n0\r\nNO\r\nYES\r\nNO\r\n")
    (root / "TRIBBS" / "MWORK" / "USERS.DAT").write_bytes(
        user_record(expiry=b"01/01/20") * 300 + user_record(expiry=b"12/31/99") * 2700)
    stubs = tmp_path / "bin"
    stubs.mkdir()
    (stubs / "logger").write_text(
        f'#!/bin/sh\necho "$@" >> {tmp_path}/logged\n'
        f'while [ $# -gt 1 ]; do [ "$1" = -f ] && cat "$2" >> {tmp_path}/logged; shift; done\n')
    (stubs / "logger").chmod(0o755)
    try:
        yield root, stubs, tmp_path / "logged"
    finally:
        shutil.rmtree(root, ignore_errors=True)


def spoil_board(root, spoil):
    """Makes the run fail as named: the configuration gone, the directory gone, a record after
    the expired ones whose expiry text stops the sweep, or one expired user more than the
    preflight lets through."""
    if spoil in ("stop", "one more"):
        with open(root / "TRIBBS/MWORK/USERS.DAT", "ab") as users:
            users.write(user_record(expiry=b"%1/01/26" if spoil == "stop" else b"01/01/20"))
    elif spoil is not None:
        target = root / spoil
        shutil.rmtree(target) if target.is_dir() else target.unlink()


REPORT_LINE = r"{} in module QALSW100 at address [0-9A-F]{{4}}:[0-9A-F]{{4}}"
FAILED_RUNS = [
    pytest.param("QALSWEEP.CFG", 53, REPORT_LINE.format("File not found"), id="no-config"),
    pytest.param("stop", 13, REPORT_LINE.format("Type mismatch"), id="stops-midway"),
]
GOOD_RUN = pytest.param(None, 0, None, id="good")
REFUSED_NIGHT = pytest.param(
    "one more", 3, r"qalsweep-report: refused: 301 users change tonight, more than --at-most 10% "
    r"\(300 of 3001 records\); the run would lock out 301 and delete 0", id="refused")
# The preflight meets each failure before the sweep does: its lines, the run's report and how
# far the run would come, end the same way.
CHECKED = {53: "before rewriting any user's words",
           13: "at record 3001 after rewriting 300 users' words"}


def checked_line(status, message):
    """The last line the preflight writes for a failure: the run's error and how far it came."""
    if status not in CHECKED:
        return message
    text = message.split(" in module")[0]
    return rf'qalsweep-report: the run would fail with {status} "{text}" {CHECKED[status]}'


@pytest.mark.parametrize("spoil, status, message", [
    GOOD_RUN, *FAILED_RUNS, REFUSED_NIGHT,
    pytest.param("", 2, r"/bin/sh: \d+: cd: can't cd to BOARD", id="no-directory"),
])
def test_the_cron_line_reports_a_failed_run(prefix, board, tmp_path, spoil, status, message):
    root, stubs, log = board
    line = (prefix / DOC / "examples/qalsweep.cron").read_text().splitlines()[-1]
    fields = line.split(maxsplit=6)
    # cron makes a lone % a line break: the limit's and the date's are written \%, which cron
    # and sh read as %.
    assert fields[:5] == ["15", "4", "*", "*", "*"] and not re.search(r"(?<!\\)%", fields[6])
    spoil_board(root, spoil)
    before = (root / "TRIBBS/MWORK/USERS.DAT").read_bytes() if spoil is None else None
    scratch, plans = tmp_path / "tmp", tmp_path / "plans"
    scratch.mkdir()
    plans.mkdir()
    # What the line prints is what cron mails.
    command = fields[6].replace("/srv/tribbs", str(root)).replace("/var/lib/qalsweep", str(plans))
    mailed = subprocess.run(["/bin/sh", "-c", command],
                            env={"PATH": f"{stubs}:/usr/bin:/bin", "TMPDIR": str(scratch)},
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            check=True)
    assert list(scratch.iterdir()) == [] and mailed.stderr == ""
    # The night's plan is kept, taken before the board is looked at otherwise; marked with the
    # status of a night that did not end 0. A missing directory keeps none.
    kept = [path.name for path in plans.iterdir()]
    mark = "" if status == 0 else f".failed-{status}"
    assert len(kept) == (spoil != "") and all(
        re.fullmatch(rf"\d{{4}}-\d\d-\d\dT\d{{6}}{mark}\.json", name) for name in kept), kept
    if status == 0:
        assert not log.exists() and mailed.stdout == ""
        assert (root / "TRIBBS/MWORK/USERS.DAT").read_bytes() != before
    else:
        assert_mailed_and_logged(mailed.stdout, log, status, message, str(root),
                                 f"nightly sweep in {re.escape(str(root))} ")


def assert_mailed_and_logged(mailed, log, status, message, board, lead):
    """What the cron line prints, which cron mails, and gives logger, one message a line: a line
    with the exit status, then every line the preflight wrote on standard error, or the sweep's
    report, each within 80 columns."""
    lines = unwrapped(mailed)
    assert re.fullmatch(rf"{lead}ended with exit status {status}:", lines[0]), mailed
    assert re.fullmatch(checked_line(status, message).replace("BOARD", re.escape(board)),
                        lines[-1]), mailed
    if status in CHECKED:
        assert re.fullmatch(message, lines[1]), mailed
    if status == 53:
        assert lines[2:-1] == [f"qalsweep-report: looked for QALSWEEP.CFG in {board}"], mailed
    assert all(len(line) <= 80 for line in mailed.splitlines()[1:])
    logged = log.read_text().splitlines()
    assert logged[0].startswith("-t qalsweep -p user.err -f ") and logged[1:] == mailed.splitlines()


@pytest.mark.parametrize("spoil, status, message", [GOOD_RUN, *FAILED_RUNS, REFUSED_NIGHT])
@pytest.mark.parametrize("service", SERVICES)
def test_the_service_hands_only_the_report_to_the_journal(prefix, board, tmp_path, service,
                                                          spoil, status, message):
    """The service's command run as systemd runs it, in the board's directory; what it writes
    is what reaches the journal. A failure the preflight foresees, or a refused night, stops it
    before the sweep, with the preflight's lines on standard error."""
    root = board[0]
    unit = prefix / DOC / "examples" / service
    assert "PrivateTmp=yes" in unit_sections(unit)["Service"]
    command = exec_start(unit)
    assert command[:2] == ["/bin/sh", "-c"]
    # The file in the service's private /tmp, here in one of the test's own.
    stream = tmp_path / "qalsweep.out"
    command[2] = command[2].replace("/tmp/qalsweep.out", str(stream))
    spoil_board(root, spoil)
    before = (root / "TRIBBS/MWORK/USERS.DAT").read_bytes()
    run = subprocess.run(command, cwd=root, env={"PATH": "/usr/bin:/bin"},
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if status != 0:
        assert (run.returncode, run.stdout, stream.exists()) == (status, "", False)
        assert re.fullmatch(checked_line(status, message), unwrapped(run.stderr)[-1])
        if status in CHECKED:
            assert re.fullmatch(message, run.stderr.splitlines()[0])
        assert (root / "TRIBBS/MWORK/USERS.DAT").read_bytes() == before
        return
    assert (run.returncode, run.stderr) == (status, "")
    progress = stream.read_bytes().decode("ascii")
    if spoil != "QALSWEEP.CFG":
        assert progress.count("\n") > 300, progress
    assert run.stdout == ""
    assert (root / "TRIBBS/MWORK/USERS.DAT").read_bytes() != before


def test_the_readme_shows_the_cron_line_the_deb_installs():
    example = (SOURCE / "contrib/qalsweep.cron").read_text().splitlines()[-1]
    readme = (SOURCE / "README.md").read_text().splitlines()
    assert example.replace("@QALSWEEP_BINDIR@", "/usr/bin") in readme


@pytest.mark.parametrize("spoil, status, message", [GOOD_RUN, FAILED_RUNS[1], REFUSED_NIGHT])
def test_the_manual_crontab_line_reports_a_failed_run(prefix, board, spoil, status, message):
    root, stubs, log = board
    manual = (SOURCE / "man/qalsweep.1").read_text()
    shown = manual[manual.index("\n15 4 * * * "):].split("\n.EE\n")[0]
    line = " ".join(part.strip() for part in shown.split("\n")[1:])
    line = line.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")
    # The line the .deb installs in its examples, word for word.
    example = (SOURCE / "contrib/qalsweep.cron").read_text().splitlines()[-1]
    assert line == example.replace("@QALSWEEP_BINDIR@", "/usr/bin")
    fields = line.split(maxsplit=6)
    # The only backslash is the one cron needs before the limit's %, which sh reads as %.
    assert fields[:6] == ["15", "4", "*", "*", "*", "tribbs"]
    assert "\\" not in fields[6].replace("\\%", "")
    spoil_board(root, spoil)
    plans = root.parent / (root.name + ".plans")
    plans.mkdir()
    command = (fields[6].replace("\\%", "%").replace("/srv/tribbs", str(root))
               .replace("/var/lib/qalsweep", str(plans))
               .replace("/usr/bin/", f"{prefix / 'bin'}/"))
    try:
        mailed = subprocess.run(["/bin/sh", "-c", command],
                                env={"PATH": f"{stubs}:{prefix / 'bin'}:/usr/bin:/bin"},
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                check=True)
        kept = [path.name for path in plans.iterdir()]
    finally:
        shutil.rmtree(plans)
    assert len(kept) == 1, kept
    if status == 0:
        assert not log.exists() and mailed.stdout == ""
    else:
        assert_mailed_and_logged(mailed.stdout, log, status, message, str(root),
                                 f"nightly sweep in {re.escape(str(root))} ")


def test_logrotate_moves_the_log_aside_and_the_next_sweep_starts_a_new_one(prefix, board,
                                                                          tmp_path):
    """The installed rotation, run by logrotate itself on the board's log, then a sweep."""
    root = board[0]
    (root / "QALSWEEP.CFG").write_bytes(
        b"a\r\nb\r\n1\r\nTRIBBS\r\n10\r\n0\r\nNO\r\nYES\r\nSWEEP.LOG\r\n")
    old = log_entry(b"03-13-2026", locked=300)
    (root / "SWEEP.LOG").write_bytes(old)
    account = pwd.getpwuid(os.geteuid()).pw_name, grp.getgrgid(os.getegid()).gr_name
    rotation = (prefix / DOC / "examples/qalsweep.logrotate").read_text()
    assert "\tcreate 0640 tribbs tribbs\n" in rotation and "\tsu tribbs tribbs\n" in rotation
    assert not re.search(r"^\s*copytruncate", rotation, re.M)
    configuration = tmp_path / "qalsweep.logrotate"
    configuration.write_text(rotation.replace("/srv/tribbs", str(root))
                             .replace("tribbs tribbs", " ".join(account)))
    configuration.chmod(0o644)
    logrotate = shutil.which("logrotate") or "/usr/sbin/logrotate"
    rotated = subprocess.run([logrotate, "-f", "-s", tmp_path / "state", configuration],
                             capture_output=True, text=True)
    assert (rotated.returncode, rotated.stderr) == (0, "")
    assert (root / "SWEEP.LOG.1").read_bytes() == old
    assert (root / "SWEEP.LOG").read_bytes() == b""
    assert (root / "SWEEP.LOG").stat().st_mode & 0o777 == 0o640
    swept = subprocess.run([PROGRAM], cwd=root, stdin=subprocess.DEVNULL, capture_output=True)
    assert swept.returncode == 0, swept.stdout
    assert entries((root / "SWEEP.LOG").read_bytes()) == [(0, 300)]
    assert (root / "SWEEP.LOG.1").read_bytes() == old
