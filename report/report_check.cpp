// The preflight: every step of the next run, in the run's order and through the run's own rules,
// met without changing anything anywhere, so that a night that would fail or change too much is
// known before it starts.
#include <new>
#include <vector>

#include "host/channels.h"
#include "host/host_console.h"
#include "report/report.h"
#include "runtime/errors.h"
#include "runtime/fatal.h"
#include "runtime/number_text.h"
#include "runtime/text.h"
#include "sweep/config.h"
#include "sweep/run.h"
#include "sweep/run_log.h"
#include "sweep/sweep_users.h"
#include "sweep/user_file.h"

namespace {

constexpr Location StandardOutputLocation{0x1800, 0x0011};
constexpr Location MemoryLocation{0x1800, 0x0012};
constexpr const char* Program = "qalsweep-report: ";

// How far the run would have come by the step being checked: the users whose words it rewrote,
// and the records it read.
std::int64_t RewrittenUsers = 0;
std::int64_t CheckedRecords = 0;
// The drive map the names are resolved with, and the name of the step being checked, which a
// failure's report is followed by where the drives are mapped.
DriveMap Drives;
ResolvedName LookedFor;

void Line(const Text& text) { WriteStandardOutputText(text + "\n", StandardOutputLocation); }

Text Users(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " user" : " users");
}

Text Shown(const Text& bytes) { return EscapedText(bytes, false); }

void CheckConfig(const SweepConfig& config) {
  Text log = IsLogWanted(config.LogPath) ? Shown(config.LogPath) : "none";
  Line(Text("configuration: ") + ConfigFileName + " read; levels up to " +
       std::to_string(config.MaxSweepLevel) + ", grace days " +
       Text(TrimBlanks(NumberText(config.GraceDays))) + ", lock " + ModeText(config.LockMode) +
       ", delete " + ModeText(config.DeleteMode) + ", run log " + log);
}

void CheckDriveMap() {
  Drives = ReadDriveMap();
  if (Drives.Present) Line("drives: " + DriveMapText(Drives));
}

// On a mapped drive, a name is shown as its DOS path and the host path that comes to.
Text NameText(const Text& hostPath) {
  return LookedFor.DosPath.empty() ? Shown(hostPath) : MappedNameText(LookedFor);
}

void CheckUserFile(const UserFileForecast& users) {
  Text line = "user file: " + NameText(users.HostPath);
  if (users.Missing) {
    Line(line + " is missing: the run creates it empty in its directory, which this account may "
                "write to, and sweeps no record");
    return;
  }
  line += ", " + std::to_string(users.RecordCount) +
          (users.RecordCount == 1 ? " record" : " records");
  if (users.ReadRefusal != 0) {
    Line(line + "; writable but not readable for this account, so the run opens it for writing "
                "only");
    return;
  }
  line += "; no other program holds a lock of either kind on it, so the run can lock it now; ";
  if (users.WriteRefusal == 0) {
    line += "writable for this account";
  } else {
    line += "not writable for this account (a flag write would end the run with \"" +
            ErrorText(users.WriteRefusal) + "\")";
  }
  Line(line);
}

// Passes over the records as the sweep does, with its own reads and rule, and meets each expired
// user's two flag writes as the run would; a text at which the sweep stops raises its failure
// as in the run. Only then are the expired users' words read, to tell which of them change, so
// that the pass reads the file exactly as the run's does.
ReportTotals CheckRecords(const UserFileForecast& users, const SweepConfig& config,
                          const Today& today) {
  ForecastRecordReads(users);
  struct Rewrite {
    std::int64_t RecordBase;
    RecordDecision Decision;
  };
  std::vector<Rewrite> rewrites;
  SweepCounters counters;
  PassOverUsers(
      users.RecordCount, config, today.TodayNumber, counters,
      [](std::int64_t checkedCount) { CheckedRecords = checkedCount; },
      [&users, &rewrites](std::int64_t recordBase, const RecordDecision& decision) {
        ForecastFlagWrites(users, recordBase);
        ++RewrittenUsers;
        rewrites.push_back({recordBase, decision});
      });
  ReportTotals totals;
  totals.RecordCount = users.RecordCount;
  totals.CheckedCount = counters.CheckedCount;
  totals.LockedCount = counters.LockedCount;
  totals.DeletedCount = counters.DeletedCount;
  totals.ExpiredCount = static_cast<std::int64_t>(rewrites.size());
  // A failure from here on belongs to no record of the run's pass.
  CheckedRecords = 0;
  for (const Rewrite& rewrite : rewrites) {
    char bytes[UserFieldsWidth];
    UserFields fields = ReadUserFields(rewrite.RecordBase, bytes);
    if (fields.LockWord != rewrite.Decision.LockWord ||
        fields.DeleteWord != rewrite.Decision.DeleteWord) {
      ++totals.ChangedCount;
    }
  }
  Line("records: " + std::to_string(totals.CheckedCount) + " judged; " +
       std::to_string(totals.ExpiredCount) + " expired, of whom " +
       std::to_string(totals.ChangedCount) + " change tonight");
  return totals;
}

Text LogTargetText(const LogForecast& log) {
  Text name = NameText(log.HostName);
  switch (log.Target) {
    case LogTarget::DiskFile:
      return name + ", a file this account may read and write, with room for the entry" +
             (log.LockHeld ? "; another program holds a lock on it now, which the run waits "
                             "up to 10 seconds for"
              : log.LockUnsupported ? "; its file system cannot lock it, so the run writes its "
                                      "entry without the lock"
                                    : "");
    case LogTarget::NewDiskFile:
      return name + " is missing: the run creates it in its directory, which this account may "
                    "write to, with room for the entry";
    case LogTarget::CharacterDevice:
      return name + ", a character device this account may read and write; not written to";
    case LogTarget::Fifo:
      return name + ", a FIFO this account may write to; whether a reader is there is not "
                    "probed (without one the run ends with \"" +
             ErrorText(ErrDeviceUnavailable) + "\")";
    case LogTarget::SerialPort:
      return name + ", a serial port, with options it takes; the port and its line are not "
                    "probed";
  }
  return name;
}

void CheckRunLog(const SweepConfig& config, const Today& today, const ReportTotals& totals) {
  if (!IsLogWanted(config.LogPath)) {
    Line("run log: none, as the configuration says");
    return;
  }
  LookedFor = ResolvedName{};
  ResolvePathIfValid(config.LogPath, LookedFor);
  Text entry = RunLogEntry(today.HeaderLine, Title, Version, NoticeLine,
                           NumberText(static_cast<float>(totals.DeletedCount)),
                           NumberText(static_cast<float>(totals.LockedCount)), "\r\n");
  Line("run log: " + LogTargetText(ForecastRunLog(config.LogPath, entry)));
}

std::int64_t LimitCount(const ChangeLimit& limit, std::int64_t recordCount) {
  return limit.Percent ? limit.Value * recordCount / 100 : limit.Value;
}

Text LimitText(const ChangeLimit& limit, std::int64_t recordCount) {
  if (!limit.Percent) return std::to_string(limit.Value);
  return std::to_string(limit.Value) + "% (" + std::to_string(LimitCount(limit, recordCount)) +
         " of " + std::to_string(recordCount) + " records)";
}

// True when the night changes more users than the limit allows; a per cent is taken of the
// records, and a count just at the limit is allowed.
bool IsAboveLimit(const ChangeLimit& limit, std::int64_t changed, std::int64_t recordCount) {
  if (!limit.Set) return false;
  return limit.Percent ? changed * 100 > limit.Value * recordCount : changed > limit.Value;
}

Text Summary(const SweepConfig& config, const ReportTotals& totals) {
  Text summary = Text(Program) + "the next run locks out " +
                 std::to_string(totals.LockedCount) + " and deletes " +
                 std::to_string(totals.DeletedCount) + " of " + Users(totals.RecordCount) + " (" +
                 std::to_string(totals.ChangedCount) + " change tonight); ";
  if (!IsLogWanted(config.LogPath)) return summary + "it writes no run log entry";
  return summary + "its entry goes to " + Shown(config.LogPath);
}

int CheckNextRun(const ReportOptions& options) {
  SweepConfig config = ReadSweepConfig();
  CheckConfig(config);
  CheckDriveMap();
  Today today = ReportToday(options);
  Line("clock: " + today.DateText + (options.TodayText.empty() ? " " + today.TimeText
                                                                : " (given, not the clock's)"));
  LookedFor = ResolveUserFile(config);
  UserFileForecast users = ForecastUserFile(config);
  CheckUserFile(users);
  RaiseIfLogMayNotBeWritten(config.LogPath);
  ReportTotals totals = CheckRecords(users, config, today);
  CheckRunLog(config, today, totals);
  CloseEveryOpenChannel();
  Line(Summary(config, totals));
  // Read last, so that every step before reads the files as the run does.
  GiveLineFeedHint();
  if (IsAboveLimit(options.AtMost, totals.ChangedCount, totals.RecordCount)) {
    WriteStandardErrorLine(Text(Program) + "refused: " + Users(totals.ChangedCount) +
                           " change tonight, more than --at-most " +
                           LimitText(options.AtMost, totals.RecordCount) +
                           "; the run would lock out " + std::to_string(totals.LockedCount) +
                           " and delete " + std::to_string(totals.DeletedCount));
    return RefusedNightStatus;
  }
  return 0;
}

// The run's own report, then how far the run would have come: whether users' words stand
// rewritten when it stops.
int FailCheck(const RunFailure& failure) {
  int status = FailReport(failure);
  GiveLineFeedHint();
  Text failing = Text(Program) + "the run would fail with " + std::to_string(failure.Number) +
                 " \"" + ErrorText(failure.Number) + "\" ";
  if (CheckedRecords > 0) failing += "at record " + std::to_string(CheckedRecords) + " ";
  Text rewritten = RewrittenUsers == 1 ? "1 user's words"
                                       : std::to_string(RewrittenUsers) + " users' words";
  // The nightly examples pass on the last line alone: it is the one that names the error.
  if (Text line = LookedForLine(Drives, LookedFor); !line.empty()) WriteStandardErrorLine(line);
  WriteStandardErrorLine(failing + (RewrittenUsers == 0 ? "before rewriting any user's words"
                                                        : "after rewriting " + rewritten));
  return status;
}

}  // namespace

int RunCheck(const ReportOptions& options) {
  int status = 0;
  try {
    status = CheckNextRun(options);
  } catch (const RunFailure& failure) {
    return FailCheck(failure);
  } catch (const std::bad_alloc&) {
    return FailCheck(RunFailure{ErrOutOfMemory, MemoryLocation});
  } catch (...) {
    return FailUnexpectedly("qalsweep-report");
  }
  int closed = EndReport();
  return closed != 0 ? closed : status;
}
