"""Names as a sysop writes them in QALSWEEP.CFG: the TriBBS directory and the log path in DOS
spelling, in any letter case, as built-in device names, and the names that are refused."""

import pytest

from conftest import assert_failure, entries, user_record, words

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
