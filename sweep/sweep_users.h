// The sweep over every whole record of the user file.
#pragma once

#include <cstdint>

#include "sweep/types.h"

void SweepUsers(std::int64_t recordCount, const SweepConfig& config, DayNumber todayNumber,
                SweepCounters& counters);
