"""The run's ends seen from outside: the report for a missing configuration file."""

from conftest import report


def test_missing_configuration_reports_file_not_found(tree):
    result = tree.run()
    assert result.status == 53
    assert result.output.startswith(report("File not found"))
    assert len(result.output) == len(report("File not found", "0000:0000"))
    assert list(tree.root.iterdir()) == []
