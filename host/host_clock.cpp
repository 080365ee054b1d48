// The host's local clock: the real-time clock read once, broken down in the local time zone; and
// a pause between tries, which reads no clock.
#include "host/host_clock.h"

#include <time.h>

#include "host/error_numbers.h"
#include "host/host_calls.h"

namespace {

constexpr Location ClockReadLocation{0x1300, 0x0010};
constexpr Location LocalTimeLocation{0x1300, 0x0011};
constexpr long NanosecondsPerHundredth = 10'000'000;

}  // namespace

// One reading serves both the time and the date, so the date is that same instant's local date.
// Neither call fails on a working host; a clock that cannot be read or broken down (a time
// beyond the C library's years) stops the run rather than handing on an undefined date.
ClockReading ReadHostClock() {
  struct timespec now;
  if (HostCalls.ClockGettime(CLOCK_REALTIME, &now) != 0) {
    RaiseError(ErrIllegalFunctionCall, ClockReadLocation);
  }
  struct tm local;
  if (HostCalls.LocaltimeR(&now.tv_sec, &local) == nullptr) {
    RaiseError(ErrIllegalFunctionCall, LocalTimeLocation);
  }
  ClockReading reading;
  reading.Hour = local.tm_hour;
  reading.Minute = local.tm_min;
  reading.Second = local.tm_sec;
  reading.Hundredths = static_cast<int>(now.tv_nsec / NanosecondsPerHundredth);
  reading.Year = local.tm_year + 1900;
  reading.Month = local.tm_mon + 1;
  reading.Day = local.tm_mday;
  return reading;
}

void PauseHost(int milliseconds) {
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  Uninterrupted([&] { return HostCalls.Nanosleep(&left, &left); });
}
