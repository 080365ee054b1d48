// Stand-in until the clock lands.
#include "services/host_clock.h"

ClockReading ReadHostClock() { return {}; }
