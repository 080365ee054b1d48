"""What a sysop installs: the files of cmake --install and of the .deb, man pages that render
without a warning, scheduling examples that systemd accepts and a cron line that reports."""

import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import HERE, PROGRAM, user_record

SOURCE = HERE.parents[1]
BUILD = Path(PROGRAM).resolve().parent
MAN_PAGES = ["man1/qalsweep.1", "man1/qalsweep-report.1", "man5/qalsweep.cfg.5"]
INSTALLED = sorted(["bin/qalsweep", "bin/qalsweep-report",
                    *(f"share/man/{page}" for page in MAN_PAGES),
                    "share/doc/qalsweep/README.md", "share/doc/qalsweep/QALSWEEP.CFG",
                    "share/doc/qalsweep/examples/qalsweep.cron",
                    "share/doc/qalsweep/examples/qalsweep.service",
                    "share/doc/qalsweep/examples/qalsweep.timer"])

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


@pytest.fixture(scope="module")
def prefix():
    root = Path(tempfile.mkdtemp(prefix="qsinstall"))
    try:
        subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(root)], check=True,
                       stdout=subprocess.DEVNULL)
        yield root
    finally:
        shutil.rmtree(root, ignore_errors=True)


def test_install_places_every_file_below_the_prefix(prefix):
    assert files_below(prefix) == INSTALLED
    for program in ("qalsweep", "qalsweep-report"):
        assert os.access(prefix / "bin" / program, os.X_OK)
    version = subprocess.run([prefix / "bin" / "qalsweep-report", "--version"],
                             capture_output=True, check=True)
    assert version.stdout == b"qalsweep-report v1.00\n"
    examples = prefix / "share/doc/qalsweep/examples"
    assert f"ExecStart={prefix}/bin/qalsweep\n" in (examples / "qalsweep.service").read_text()
    assert f" {prefix}/bin/qalsweep >/dev/null" in (examples / "qalsweep.cron").read_text()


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
    assert run.returncode == 76, run.stdout


def test_the_deb_holds_the_same_files(tmp_path):
    cpack, dpkg_deb = tool("cpack"), tool("dpkg-deb")
    subprocess.run([cpack, "--config", str(BUILD / "CPackConfig.cmake"), "-G", "DEB",
                    "-B", str(tmp_path)], check=True, stdout=subprocess.DEVNULL)
    (package,) = tmp_path.glob("qalsweep_*.deb")
    listing = subprocess.run([dpkg_deb, "-c", package], capture_output=True, text=True,
                             check=True).stdout
    files = sorted(line.split()[-1].removeprefix("./usr/") for line in listing.splitlines()
                   if not line.startswith("d"))
    assert files == INSTALLED
    fields = subprocess.run([dpkg_deb, "-f", package, "Package", "Depends"], capture_output=True,
                            text=True, check=True).stdout
    assert fields.startswith("Package: qalsweep\n") and "libc6" in fields
    service = subprocess.run(f"{dpkg_deb} --fsys-tarfile {package} | tar -xO "
                             "./usr/share/doc/qalsweep/examples/qalsweep.service",
                             shell=True, capture_output=True, text=True, check=True).stdout
    assert "ExecStart=/usr/bin/qalsweep\n" in service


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


def error_table():
    """Every error number with its text, from the program's own table."""
    numbers = dict(re.findall(r"(Err\w+) = (\d+)", (SOURCE / "services/errors.h").read_text()))
    texts = re.findall(r'case (Err\w+): return "([^"]+)"',
                       (SOURCE / "services/errors.cpp").read_text())
    return [(int(numbers[name]), text) for name, text in texts]


def test_the_manual_names_every_error_number_and_text():
    manual = (SOURCE / "man/qalsweep.1").read_text()
    status = manual[manual.index(".SH EXIT STATUS"):manual.index(".SH \"PATHS ON LINUX\"")]
    for number, text in error_table():
        assert re.search(rf"^\.B {number}\n{re.escape(text)}( \\\(em[ \n]|\.\n)", status, re.M), \
            (number, text)


def test_systemd_accepts_the_service_and_the_timer(prefix):
    analyze = tool("systemd-analyze")
    examples = prefix / "share/doc/qalsweep/examples"
    run = subprocess.run([analyze, "verify", "qalsweep.service", "qalsweep.timer"], cwd=examples,
                         capture_output=True, text=True,
                         env={**os.environ, "MANPATH": str(prefix / "share/man")})
    assert run.returncode == 0 and run.stderr == "", run.stderr


@pytest.fixture
def board(tmp_path):
    """A board directory with one expired user, and a logger that notes what it is given."""
    root = Path(tempfile.mkdtemp(prefix="qscron", dir="/tmp"))
    (root / "TRIBBS" / "MWORK").mkdir(parents=True)
    (root / "QALSWEEP.CFG").write_bytes(b"a\r\nb\r\n1\r\nTRIBBS\r\n10\r\n0\r\nNO\r\nYES\r\nNO\r\n")
    (root / "TRIBBS" / "MWORK" / "USERS.DAT").write_bytes(user_record(expiry=b"01/01/20"))
    stubs = tmp_path / "bin"
    stubs.mkdir()
    (stubs / "logger").write_text(f'#!/bin/sh\necho "$@" >> {tmp_path}/logged\n')
    (stubs / "logger").chmod(0o755)
    try:
        yield root, stubs, tmp_path / "logged"
    finally:
        shutil.rmtree(root, ignore_errors=True)


@pytest.mark.parametrize("spoil, status", [
    (None, 0),
    ("QALSWEEP.CFG", 53),
    ("", 2),   # the directory itself is gone: cd fails
])
def test_the_cron_line_reports_a_failed_run(prefix, board, spoil, status):
    root, stubs, log = board
    line = (prefix / "share/doc/qalsweep/examples/qalsweep.cron").read_text().splitlines()[-1]
    fields = line.split(maxsplit=6)
    assert fields[:5] == ["15", "4", "*", "*", "*"] and "%" not in fields[6]
    if spoil is not None:
        target = root / spoil
        shutil.rmtree(target) if target.is_dir() else target.unlink()
    before = (root / "TRIBBS/MWORK/USERS.DAT").read_bytes() if spoil is None else None
    subprocess.run(["/bin/sh", "-c", fields[6].replace("/srv/tribbs", str(root))],
                   env={"PATH": f"{stubs}:/usr/bin:/bin"}, stdin=subprocess.DEVNULL, check=True)
    if status == 0:
        assert not log.exists()
        assert (root / "TRIBBS/MWORK/USERS.DAT").read_bytes() != before
    else:
        assert log.read_text() == \
            f"-t qalsweep -p user.err nightly sweep in {root} ended with exit status {status}\n"
