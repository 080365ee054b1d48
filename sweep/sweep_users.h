// The sweep over every whole record of the user file, and the one rule that decides a record.
#pragma once

#include <cstdint>
#include <string_view>

#include "sweep/calendar.h"
#include "sweep/types.h"
#include "sweep/user_file.h"

// What the sweep does to one record. A record is examined when its level is at or below the
// ceiling; an examined record has expired when its expiry day number with its grace days lies
// strictly before today, and then both words are written: 1 for a mode that is on, 0 for one
// that is off.
struct RecordDecision {
  bool Examined = false;
  bool Expired = false;
  std::int16_t LockWord = 0;
  std::int16_t DeleteWord = 0;
};

// The expiry text is read only when the level passes, as it is the one that can fail.
RecordDecision JudgeRecord(std::int16_t level, std::string_view expiryText,
                           const SweepConfig& config, DayNumber todayNumber);
// The same rule for a caller that looks at the date as well: it hands back the reading of the
// expiry date (left as it was for a record not examined) with its failure, which it does not
// raise; an examined record whose date fails to read has not expired.
RecordDecision JudgeRecordDate(std::int16_t level, std::string_view expiryText,
                               const SweepConfig& config, DayNumber todayNumber,
                               DateScan& expiry);

// The sweep's pass: records 1 to recordCount in file order, each read as the sweep reads it and
// decided by its rule. The level is the record's second read, made by readLevel with the
// record's base: the sweep's own ReadSecurityLevel, or a read that takes more with it in the
// same transfer. Each record is counted and handed to checked with the count so far; each
// expired user is counted in the modes that are on and handed to rewrite, which the run's sweep
// writes and a preflight meets without writing.
template <typename ReadLevel, typename Checked, typename Rewrite>
void PassOverUsers(std::int64_t recordCount, const SweepConfig& config, DayNumber todayNumber,
                   SweepCounters& counters, ReadLevel readLevel, Checked checked,
                   Rewrite rewrite) {
  std::int64_t recordBase = 0;
  for (std::int64_t recordNumber = 1; recordNumber <= recordCount; ++recordNumber) {
    ++counters.CheckedCount;
    char expiryBytes[ExpiryReadWidth];
    std::string_view expiryText = ReadExpiryField(recordBase, expiryBytes);
    std::int16_t level = readLevel(recordBase);
    checked(counters.CheckedCount);
    RecordDecision decision = JudgeRecord(level, expiryText, config, todayNumber);
    if (decision.Expired) {
      counters.LockedCount += decision.LockWord;
      counters.DeletedCount += decision.DeleteWord;
      rewrite(recordBase, decision);
    }
    recordBase += UserRecordSize;
  }
}

void SweepUsers(std::int64_t recordCount, const SweepConfig& config, DayNumber todayNumber,
                SweepCounters& counters);
