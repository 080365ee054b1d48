// Values shared by the steps of a run.
#pragma once

#include <cstdint>
#include <string>

// A byte string with a length; it may hold any byte, NUL included.
using Text = std::string;

// A day count of single precision: only its order is used.
using DayNumber = float;

// The configuration items a run keeps, complete as read: nothing changes them later.
struct SweepConfig {
  Text BbsDirectory;  // ends in a backslash, so that a file's name follows it directly
  std::int16_t MaxSweepLevel = 0;
  float GraceDays = 0;
  bool DeleteMode = false;
  bool LockMode = false;
  Text LogPath;
};

// Whole counts of any size: a user file may hold more records than a 16-bit or single-precision
// count can tell apart. A count becomes single precision only to be turned into its text.
struct SweepCounters {
  std::int64_t CheckedCount = 0;
  std::int64_t DeletedCount = 0;
  std::int64_t LockedCount = 0;
};
