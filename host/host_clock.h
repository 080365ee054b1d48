// The host's local clock, read once per run.
#pragma once

struct ClockReading {
  int Year, Month, Day;
  int Hour, Minute, Second, Hundredths;
};

ClockReading ReadHostClock();
