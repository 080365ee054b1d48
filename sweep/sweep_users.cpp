// The sweep: every whole record in file order, read, tested and, when expired, rewritten.
#include "sweep/sweep_users.h"

#include "sweep/screen.h"

namespace {

constexpr int RefreshInterval = 100;

}  // namespace

RecordDecision JudgeRecord(std::int16_t level, std::string_view expiryText,
                           const SweepConfig& config, DayNumber todayNumber) {
  DateScan expiry;
  // A level above the ceiling leaves expiry as constructed here, so the check that follows then
  // sees no reading of the text.
  RecordDecision decision = JudgeRecordDate(level, expiryText, config, todayNumber, expiry);
  // An expiry text the scanner fails stops the sweep.
  DatePartsOrRaise(expiry);
  return decision;
}

RecordDecision JudgeRecordDate(std::int16_t level, std::string_view expiryText,
                               const SweepConfig& config, DayNumber todayNumber,
                               DateScan& expiry) {
  RecordDecision decision;
  decision.Examined = config.MaxSweepLevel >= level;
  if (!decision.Examined) return decision;
  expiry = ScanExpiryDate(expiryText);
  // Returning here leaves Expired false and both words 0; the caller learns of the failure only
  // through expiry.
  if (expiry.Failure != 0) return decision;
  // The comparison is strict: a sum of 1000 has not expired on day 1000 but has on day 1001.
  decision.Expired = DayNumberOfParts(expiry.Parts, config.GraceDays) < todayNumber;
  if (decision.Expired) {
    // PassOverUsers also adds these words to its counters, so they must stay 0 or 1.
    decision.LockWord = config.LockMode ? 1 : 0;
    decision.DeleteWord = config.DeleteMode ? 1 : 0;
  }
  return decision;
}

void SweepUsers(std::int64_t recordCount, const SweepConfig& config, DayNumber todayNumber,
                SweepCounters& counters) {
  // The refresh comes after both reads of every hundredth record, whatever it holds.
  int refreshTick = 0;
  PassOverUsers(
      recordCount, config, todayNumber, counters,
      [](std::int64_t recordBase) { return ReadSecurityLevel(recordBase); },
      [&refreshTick](std::int64_t checkedCount) {
        // With 250 records the count is shown at 100 and 200; the last 50 bring no refresh.
        if (++refreshTick == RefreshInterval) {
          ShowChecked(static_cast<float>(checkedCount));
          refreshTick = 0;
        }
      },
      [&counters](std::int64_t recordBase, const RecordDecision& decision) {
        WriteLockWord(recordBase, decision.LockWord);
        WriteDeleteWord(recordBase, decision.DeleteWord);
        // The counters already include this record, since PassOverUsers adds before it calls
        // rewrite. ShowResults sets no colour and prints in the current pair.
        ShowResults(static_cast<float>(counters.DeletedCount),
                    static_cast<float>(counters.LockedCount));
      });
}
