// The sweep: every whole record in file order, read, tested and, when expired, rewritten.
#include "sweep/sweep_users.h"

#include "sweep/calendar.h"
#include "sweep/screen.h"
#include "sweep/user_file.h"

namespace {

constexpr int RefreshInterval = 100;

}  // namespace

bool ModeIsOn(const Text& mode) { return mode == "X"; }

bool IsExpiredUser(std::int16_t level, std::string_view expiryText, const SweepConfig& config,
                   DayNumber todayNumber) {
  return config.MaxSweepLevel >= level &&
         ExpiryDayNumber(expiryText, config.GraceDays) < todayNumber;
}

void SweepUsers(std::int64_t recordCount, const SweepConfig& config, DayNumber todayNumber,
                SweepCounters& counters) {
  std::int64_t recordBase = 0;
  int refreshTick = 0;
  std::int16_t lockFlag = 0;
  std::int16_t deleteFlag = 0;
  for (std::int64_t recordNumber = 1; recordNumber <= recordCount; ++recordNumber) {
    ++counters.CheckedCount;
    ++refreshTick;
    char expiryBytes[ExpiryReadWidth];
    std::string_view expiryText = ReadExpiryField(recordBase, expiryBytes);
    std::int16_t level = ReadSecurityLevel(recordBase);
    if (refreshTick == RefreshInterval) {
      ShowChecked(static_cast<float>(counters.CheckedCount));
      refreshTick = 0;
    }
    if (IsExpiredUser(level, expiryText, config, todayNumber)) {
      if (ModeIsOn(config.LockMode)) {
        lockFlag = 1;
        ++counters.LockedCount;
      }
      if (ModeIsOn(config.DeleteMode)) {
        deleteFlag = 1;
        ++counters.DeletedCount;
      }
      WriteLockWord(recordBase, lockFlag);
      WriteDeleteWord(recordBase, deleteFlag);
      ShowResults(static_cast<float>(counters.DeletedCount),
                  static_cast<float>(counters.LockedCount));
    }
    recordBase += UserRecordSize;
  }
}
