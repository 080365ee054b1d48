"""Names as a sysop writes them in QALSWEEP.CFG: the TriBBS directory and the log path in DOS
spelling, in any letter case, as built-in device names, and the names that are refused."""

import pytest

from conftest import assert_report, user_record, words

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
    assert result.status == 0, result.output
    assert [words(result.users, k) for k in range(2)] == [SWEPT, SWEPT]
    assert sorted(p.name for p in tree.root.iterdir()) == ["QALSWEEP.CFG", tree_dir]


@pytest.mark.parametrize("bbs, status, text", [
    ("KYBD:", 54, "Bad file mode"),
    ("scrn:", 54, "Bad file mode"),
    ("Cons:", 54, "Bad file mode"),
    ("LPT1:", 54, "Bad file mode"),
    ("LPT2:", 54, "Bad file mode"),
    ("lpt3:", 54, "Bad file mode"),
    ("COM1:", 54, "Bad file mode"),
    ("COM2:9600,N,8,1", 54, "Bad file mode"),
    ("PIPE:", 68, "Device unavailable"),
    ("lpt2:\\TRIBBS", 54, "Bad file mode"),
    ("Pipe:", 68, "Device unavailable"),
    ("1:\\TRIBBS", 68, "Device unavailable"),
    ("TRIBBS*", 64, "Bad file name"),
    ("TRI?BBS", 64, "Bad file name"),
    ("TRIBBS;OLD", 64, "Bad file name"),
    ("C:\\TRIBBS:", 64, "Bad file name"),
    ("\\..\\TRIBBS", 64, "Bad file name"),
    ("..\\..\\..\\TRIBBS", 64, "Bad file name"),
    ("TRIBBS\\" + "X" * 120, 64, "Bad file name"),
    ("X" * 130 + "\\..\\TRIBBS", 64, "Bad file name"),   # beyond the limit before the ".."
])
def test_refused_tribbs_directory_ends_before_any_record_is_read(tree, bbs, status, text):
    tree.write_users([EXPIRED])
    tree.write_config(bbs=bbs)
    before = tree.users()
    result = tree.run()
    assert result.status == status
    assert_report(result.output, text)
    assert result.users == before
    assert result.log is None


def entry_lines(data):
    assert data.endswith(b"\r\n")
    lines = data.split(b"\r\n")[:-1]
    assert len(lines) == 5
    assert lines[1] == b"Quellmark for TriBBS  v1.00"
    return lines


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
    assert result.status == 0, result.output
    assert words(result.users, 0) == SWEPT
    data = (tree.root / written).read_bytes()
    if existing_file:
        assert data.startswith(old)
        data = data[len(old):]
    entry_lines(data)
    names = {str(p.relative_to(tree.root)) for p in tree.root.rglob("*")}
    assert names - {"QALSWEEP.CFG", "TRIBBS", "TRIBBS/MWORK", "TRIBBS/MWORK/USERS.DAT"} \
        == {written} | ({"logs"} if written.startswith("logs/") else set())


@pytest.mark.parametrize("log, status, text", [
    ("LPT1:", 54, "Bad file mode"),
    ("kybd:", 54, "Bad file mode"),
    ("PIPE:", 68, "Device unavailable"),
    ("#:SWEEP.LOG", 68, "Device unavailable"),
    ("SWEEP?.LOG", 64, "Bad file name"),
    ("SWEEP.LOG|", 64, "Bad file name"),
    ("\\..\\SWEEP.LOG", 64, "Bad file name"),
    ("L" * 130, 64, "Bad file name"),
    ("L" * 130 + "\\..\\SWEEP.LOG", 64, "Bad file name"),
])
def test_refused_log_path_keeps_the_swept_flags(tree, log, status, text):
    tree.write_users([EXPIRED])
    tree.write_config(log=log)
    result = tree.run()
    assert result.status == status
    assert_report(result.output, text)
    assert words(result.users, 0) == SWEPT
    assert sorted(p.name for p in tree.root.iterdir()) == ["QALSWEEP.CFG", "TRIBBS"]


def test_log_path_at_the_full_path_limit(tree):
    tree.write_users([EXPIRED])
    name = "L" * (129 - len(str(tree.root)) - 1)
    tree.write_config(log=name)
    assert tree.run().status == 0
    entry_lines((tree.root / name).read_bytes())
    tree.write_config(log=name + "L")
    result = tree.run()
    assert result.status == 64
    assert_report(result.output, "Bad file name")
    assert not (tree.root / (name + "L")).exists()


def test_configuration_file_in_lower_case(tree):
    tree.write_users([EXPIRED])
    tree.write_config(log="NO")
    (tree.root / "QALSWEEP.CFG").rename(tree.root / "qalsweep.cfg")
    result = tree.run()
    assert result.status == 0, result.output
    assert words(result.users, 0) == SWEPT
