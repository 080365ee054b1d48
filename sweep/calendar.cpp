// Stand-in until the calendar values land.
#include "sweep/calendar.h"

Text ClockTimeText(int, int, int, int) { return {}; }
Text ClockDateText(int, int, int) { return {}; }
Text LogHeaderLine(const Text&, const Text&) { return {}; }
DayNumber DayNumberOfDate(const Text&, float) { return 0; }
Today TakeToday() { return {}; }
DayNumber ExpiryDayNumber(const Text&, float) { return 0; }
