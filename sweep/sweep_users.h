// The sweep over every whole record of the user file.
#pragma once

#include <cstdint>
#include <string_view>

#include "sweep/types.h"

// Whether a normalised mode word turns its mode on: exactly "X", letter case included.
bool ModeIsOn(const Text& mode);

// Whether the sweep marks this user: the level at or below the ceiling, then the expiry day
// number with its grace days strictly before today. The expiry text is read only when the
// level passes, as it is the one that can fail.
bool IsExpiredUser(std::int16_t level, std::string_view expiryText, const SweepConfig& config,
                   DayNumber todayNumber);

void SweepUsers(std::int64_t recordCount, const SweepConfig& config, DayNumber todayNumber,
                SweepCounters& counters);
