// qalsweep-restore: the words a night's sweep wrote, put back from the plan kept before it, in
// every record that still holds them and the same user; nothing else is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sweep/types.h"

struct RestoreOptions {
  std::string PlanPath;
  bool Check = false;  // say what would be put back, writing nothing
};

// The status of a restore that left records of the plan alone; no error number is 4, and 3 is
// the preflight's refused night.
inline constexpr int LeftAloneStatus = 4;

// One row of the plan: a record as the night found it, and what the night wrote there.
struct PlanRow {
  std::int64_t Index = 0;         // the row's place in the plan, from 1
  std::int64_t RecordNumber = 0;  // from 1
  std::int64_t RecordBase = 0;
  std::int16_t Level = 0;
  Text ExpiryText;                // the bytes the record held, ExpiryTextWidth of them
  std::int16_t LockWord = 0;      // before the night
  std::int16_t DeleteWord = 0;
  bool Written = false;           // an expired user: the night wrote both words
  std::int16_t NewLockWord = 0;   // what it wrote
  std::int16_t NewDeleteWord = 0;
};

// What a plan names: the user file it was taken of, when, and its rows in record order.
struct Plan {
  std::string UserFilePath;     // the host path the listing opened, byte for byte
  std::string UserFileDosPath;  // the full DOS path on a mapped drive; empty otherwise
  Text Taken;                   // yyyy-mm-ddThh:mm:ss; empty when no clock was read
  Text Today;                   // yyyy-mm-dd, the day the listing judged against
  std::vector<PlanRow> Rows;
};

// Reads a whole document of qalsweep-report --json (the --changes listing, or any other): false,
// with the reason, for a text that is not one whole such document, a value of the settings or of
// a row out of its range, an offset that is not its record's, or a record named twice.
bool ReadPlan(std::string_view document, Plan& plan, std::string& refusal);

// The whole restore, or with Check what it would do; returns the exit status, with the failures
// reported on standard error.
int RunRestore(const RestoreOptions& options);
