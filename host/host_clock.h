// The host's local clock, read once per run, and a pause.
#pragma once

struct ClockReading {
  int Year, Month, Day;
  int Hour, Minute, Second, Hundredths;
};

ClockReading ReadHostClock();

// Sleeps for the given milliseconds; needs no clock reading, so a faked clock cannot stop it.
void PauseHost(int milliseconds);
