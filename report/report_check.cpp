// The preflight: every step of the next run, in the run's order and through the run's own rules,
// met without changing anything anywhere, so that a night that would fail or change too much is
// known before it starts.
#include "report/report_check.h"

#include "host/host_console.h"
#include "host/host_files.h"
#include "report/report_failure.h"
#include "report/report_format.h"
#include "report/report_judge.h"
#include "report/report_lint.h"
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

// Each line fits the listing's width, wrapped where it would not.
void Line(const Text& text) {
  WriteStandardOutputText(WrappedLines(text), StandardOutputLocation);
}

// The users whose words the night writes, and of them those whose lock or delete word it clears:
// a mode that is off writes 0 over a 1 a sysop may have set by hand.
struct NightTotals {
  ReportTotals Totals;
  std::int64_t LocksCleared = 0;
  std::int64_t DeletionsCleared = 0;
};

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

void CheckDriveMap(FailureContext& context) {
  context.Drives = ReadDriveMap();
  if (context.Drives.Present) Line("drives: " + DriveMapText(context.Drives));
}

// On a mapped drive, a name is shown as its DOS path and the host path that comes to.
Text NameText(const ResolvedName& name, const Text& hostPath) {
  return name.DosPath.empty() ? Shown(hostPath) : MappedNameText(name);
}

Text NameText(const FailureContext& context, const Text& hostPath) {
  return NameText(context.LookedFor.Resolved, hostPath);
}

void CheckUserFile(const FailureContext& context, const UserFileForecast& users) {
  Text line = "user file: " + NameText(context, users.HostPath);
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
  // Without the kernel's table of locks (a /proc mounted with subset=pid) a BSD lock of another
  // program cannot be seen, and the check does not vouch for what it cannot see.
  line += CanSeeBsdLocks()
              ? "; no other program holds a lock of either kind on it, so the run can lock it now; "
              : "; no other program holds an open-file lock on it, but BSD locks (flock) cannot "
                "be seen here, as /proc/locks cannot be read, so the run may still find one; ";
  if (users.WriteRefusal == 0) {
    line += "writable for this account";
  } else {
    line += "not writable for this account (a flag write would end the run with \"" +
            ErrorText(users.WriteRefusal) + "\")";
  }
  Line(line);
}

// Passes over the records as the sweep does, with its own reads and rule, and meets each expired
// user's two flag writes where the run makes them; a text at which the sweep stops raises its
// failure as in the run. The level's read takes the two flag words with it, so that the pass
// tells which users change with the run's own reads, in their number and order (a fault at the
// run's nth read is met at the same record and step), and keeps nothing of a record once past it.
NightTotals CheckRecords(FailureContext& context, const UserFileForecast& users,
                         const SweepConfig& config, const Today& today) {
  ForecastRecordReads(users);
  NightTotals night;
  ReportTotals& totals = night.Totals;
  SweepCounters counters;
  LevelAndWords stored;
  PassOverUsers(
      users.RecordCount, config, today.TodayNumber, counters,
      [&stored](std::int64_t recordBase) {
        stored = ReadLevelAndWords(recordBase);
        return stored.SecurityLevel;
      },
      [&context](std::int64_t checkedCount) { context.CheckedRecords = checkedCount; },
      [&context, &users, &night, &totals, &stored](std::int64_t recordBase,
                                                   const RecordDecision& decision) {
        ForecastFlagWrites(users, recordBase);
        ++context.RewrittenUsers;
        ++totals.ExpiredCount;
        if (stored.LockWord != decision.LockWord || stored.DeleteWord != decision.DeleteWord) {
          ++totals.ChangedCount;
        }
        if (decision.LockWord == 0 && stored.LockWord != 0) ++night.LocksCleared;
        if (decision.DeleteWord == 0 && stored.DeleteWord != 0) ++night.DeletionsCleared;
      });
  totals.RecordCount = users.RecordCount;
  totals.CheckedCount = counters.CheckedCount;
  totals.LockedCount = counters.LockedCount;
  totals.DeletedCount = counters.DeletedCount;
  // A failure from here on belongs to no record of the run's pass.
  context.CheckedRecords = 0;
  Line("records: " + std::to_string(totals.CheckedCount) + " judged; " +
       std::to_string(totals.ExpiredCount) + " expired, of whom " +
       std::to_string(totals.ChangedCount) + " change tonight");
  return night;
}

Text LogTargetText(const FailureContext& context, const LogForecast& log) {
  Text name = NameText(context, log.HostName);
  switch (log.Target) {
    case LogTarget::DiskFile:
      return name + ", a file this account may read and write, with room for the entry" +
             (log.LockHeld ? "; another program holds a lock on it now, which the run waits "
                             "up to 10 seconds for"
              : log.LockUnsupported ? "; its file system cannot lock it, so the run writes its "
                                      "entry without the lock"
              : !CanSeeBsdLocks() ? "; BSD locks (flock) on it cannot be seen here, as "
                                    "/proc/locks cannot be read"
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

void CheckRunLog(FailureContext& context, const SweepConfig& config, const Today& today,
                 const ReportTotals& totals) {
  if (!IsLogWanted(config.LogPath)) {
    Line("run log: none, as the configuration says");
    return;
  }
  context.LookedFor = ResolvedNameInPlay(config.LogPath);
  Text entry = RunLogEntry(today.HeaderLine, Title, Version, NoticeLine,
                           NumberText(static_cast<float>(totals.DeletedCount)),
                           NumberText(static_cast<float>(totals.LockedCount)), "\r\n");
  Line("run log: " + LogTargetText(context, ForecastRunLog(config.LogPath, entry)));
  context.LookedFor = {};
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

// What the night does in words: a mode that is off still writes its word, and clears it where
// it held another value.
Text Summary(const SweepConfig& config, const NightTotals& night) {
  const ReportTotals& totals = night.Totals;
  Text summary = Text(Program) + "the next run locks out " +
                 std::to_string(totals.LockedCount) + ", clears the lock word of " +
                 std::to_string(night.LocksCleared) + ", deletes " +
                 std::to_string(totals.DeletedCount) + " and clears the delete word of " +
                 std::to_string(night.DeletionsCleared) + " of " + Users(totals.RecordCount) +
                 " (" + std::to_string(totals.ChangedCount) + " change tonight); ";
  if (!IsLogWanted(config.LogPath)) return summary + "it writes no run log entry";
  return summary + "its entry goes to " + Shown(config.LogPath);
}

// The names are in play from the lookup to the opening: a failure there is followed by the host
// path that was looked for. The user file stays in play through the pass, whose flag writes
// meet its access.
int CheckNextRun(const ReportOptions& options, FailureContext& context) {
  context.LookedFor = ConfigFileLookedFor();
  SweepConfig config = ReadSweepConfig();
  context.LookedFor = {};
  CheckConfig(config);
  WarnOfConfig();
  CheckDriveMap(context);
  Today today = ReportToday(options.TodayText);
  Line("clock: " + today.DateText + (options.TodayText.empty() ? " " + today.TimeText
                                                                : " (given, not the clock's)"));
  context.LookedFor = NameInPlay(ConfiguredUserFileName(config));
  context.LookedFor.Resolved = ResolveUserFile(config);
  NameLookedFor userFile = context.LookedFor;
  UserFileForecast users = ForecastUserFile(config);
  CheckUserFile(context, users);
  if (IsLogWanted(config.LogPath)) context.LookedFor = ResolvedNameInPlay(config.LogPath);
  RaiseIfLogMayNotBeWritten(config.LogPath);
  context.LookedFor = userFile;
  NightTotals night = CheckRecords(context, users, config, today);
  const ReportTotals& totals = night.Totals;
  CheckRunLog(context, config, today, totals);
  CloseEveryOpenChannel();
  Line(Summary(config, night));
  // Read last, so that every step before reads the files as the run does.
  GiveLineFeedHint();
  // A night that would go through and sweep nobody: the configuration names no board's users.
  if (users.Missing || users.RecordCount == 0) {
    WriteToolNote(Text(Program) + "refused: no user to sweep: " +
                  NameText(userFile.Resolved, users.HostPath) +
                  (users.Missing ? " is missing (the run would create it empty)"
                                 : " holds no whole record") +
                  "; item 4 of " + ConfigFileName + " names the TriBBS directory");
    return NoUsersStatus;
  }
  if (IsAboveLimit(options.AtMost, totals.ChangedCount, totals.RecordCount)) {
    WriteToolNote(Text(Program) + "refused: " + Users(totals.ChangedCount) +
                  " change tonight, more than --at-most " +
                  LimitText(options.AtMost, totals.RecordCount) + "; the run would lock out " +
                  std::to_string(totals.LockedCount) + " and delete " +
                  std::to_string(totals.DeletedCount));
    return RefusedNightStatus;
  }
  return 0;
}

}  // namespace

int RunCheck(const ReportOptions& options) {
  FailureContext context;
  context.ForeseesRun = true;
  return RunToolWork(
      context, MemoryLocation, [&] { return CheckNextRun(options, context); }, [] {});
}
