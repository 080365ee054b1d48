"""The moment of a run as its log records it: the time rounded to the second from the hundredths,
the hour that reads 24 in the last half second of a day, and the date beside it."""

import pytest

from conftest import user_record

STARS = "*" * 13

# (clock, date text, time text)
CLOCK_CASES = [
    ("2026-03-14 10:15:30.49", "03-14-2026", "10:15:30"),
    ("2026-03-14 10:15:30.50", "03-14-2026", "10:15:31"),
    ("2026-03-14 10:15:59.50", "03-14-2026", "10:16:00"),
    ("2026-03-14 10:59:59.50", "03-14-2026", "11:00:00"),
    ("2026-03-14 23:59:59.49", "03-14-2026", "23:59:59"),
    ("2026-03-14 23:59:59.50", "03-14-2026", "24:00:00"),   # the hour is not wrapped
    ("1999-12-31 23:59:59.99", "12-31-1999", "24:00:00"),   # nor is the date moved on
    ("2000-01-01 00:00:00", "01-01-2000", "00:00:00"),
    ("2026-03-04 09:05:07.99", "03-04-2026", "09:05:08"),
]


@pytest.mark.parametrize("clock,date,time", CLOCK_CASES)
def test_log_header_shows_the_rounded_clock(tree, clock, date, time):
    # A clock that stands still at the given instant: a running one could pass the half second
    # (or midnight) between the program's start and its reading.
    tree.write_config()
    tree.write_users([user_record()])
    result = tree.run(clock=clock, frozen=True)
    assert result.status == 0, result.output
    header = f"{STARS} {date} * {time} {STARS} ".encode()
    assert len(header) == 50
    assert result.log.split(b"\r\n")[0] == header
