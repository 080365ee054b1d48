// Values shared by the steps of a run.
#pragma once

#include <cstdint>
#include <string>

// A byte string with a length; it may hold any byte, NUL included.
using Text = std::string;

// A day count of single precision: only its order is used.
using DayNumber = float;

// The configuration items a run keeps, after the mode words have been normalised.
struct SweepConfig {
  Text BbsDirectory;
  std::int16_t MaxSweepLevel = 0;
  float GraceDays = 0;
  Text DeleteMode;
  Text LockMode;
  Text LogPath;
};

// Whole counts of any size: a user file may hold more records than a 16-bit or single-precision
// count can tell apart. A count becomes single precision only to be turned into its text.
struct SweepCounters {
  std::int64_t CheckedCount = 0;
  std::int64_t DeletedCount = 0;
  std::int64_t LockedCount = 0;
};
