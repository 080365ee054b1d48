"""The moment of a run as its log records it: the time rounded to the second from the hundredths,
the hour that reads 24 in the last half second of a day, and the date beside it."""

from pathlib import Path

import pytest

from conftest import user_record

STARS = "*" * 13

# (time zone, clock, date text, time text); the zones of "right/" count leap seconds
CLOCK_CASES = [
    ("UTC", "2026-03-14 10:15:30.49", "03-14-2026", "10:15:30"),
    ("UTC", "2026-03-14 10:15:30.50", "03-14-2026", "10:15:31"),
    ("UTC", "2026-03-14 10:15:59.50", "03-14-2026", "10:16:00"),
    ("UTC", "2026-03-14 10:59:59.50", "03-14-2026", "11:00:00"),
    ("UTC", "2026-03-14 23:59:59.49", "03-14-2026", "23:59:59"),
    ("UTC", "2026-03-14 23:59:59.50", "03-14-2026", "24:00:00"),   # the hour is not wrapped
    ("UTC", "1999-12-31 23:59:59.99", "12-31-1999", "24:00:00"),   # nor is the date moved on
    ("UTC", "2000-01-01 00:00:00", "01-01-2000", "00:00:00"),
    ("UTC", "2026-03-04 09:05:07.99", "03-04-2026", "09:05:08"),
    ("right/UTC", "2016-12-31 23:59:60.49", "12-31-2016", "24:00:00"),   # a leap second
    ("right/UTC", "2016-12-31 23:59:60.50", "12-31-2016", "24:00:01"),
]


@pytest.mark.parametrize("zone,clock,date,time", CLOCK_CASES)
def test_log_header_shows_the_rounded_clock(tree, zone, clock, date, time):
    # A clock that stands still at the given instant: a running one could pass the half second
    # (or midnight) between the program's start and its reading.
    if not Path("/usr/share/zoneinfo", zone).exists():
        pytest.skip(f"the time zone {zone} is not installed")
    tree.zone = zone
    tree.write_config()
    tree.write_users([user_record()])
    result = tree.run(clock=clock, frozen=True)
    assert result.status == 0, result
    header = f"{STARS} {date} * {time} {STARS} ".encode()
    assert len(header) == 50
    assert result.log.split(b"\r\n")[0] == header
