// The restore: the configuration and the user file found and opened by the sweep's own rules and
// locks, the plan read whole and held to this board, then each record the night wrote put back,
// one 2-byte write a word as the sweep writes, where it still holds the same user and what the
// night wrote there.
#include "restore/restore.h"

#include <algorithm>
#include <new>

#include "host/channels.h"
#include "host/host_console.h"
#include "runtime/command_line.h"
#include "runtime/escaped_text.h"
#include "runtime/fatal.h"
#include "sweep/config.h"
#include "sweep/file_openings.h"
#include "sweep/run.h"
#include "sweep/user_file.h"

namespace {

constexpr std::uint16_t RestoreSegment = 0x1900;
constexpr Location PlanOpenLocation{RestoreSegment, 0x0001};
constexpr Location PlanAttachLocation{RestoreSegment, 0x0002};
constexpr Location PlanReadLocation{RestoreSegment, 0x0003};
constexpr Location PlanCloseLocation{RestoreSegment, 0x0004};
constexpr Location StandardOutputLocation{RestoreSegment, 0x0010};
constexpr Location MemoryLocation{RestoreSegment, 0x0011};
constexpr const char* Program = "qalsweep-restore";

// The configuration's channel, closed again once it is read, takes the plan in turn.
constexpr int PlanChannel = ConfigChannel;
constexpr std::size_t PlanReadSize = 64 * 1024;

void Line(const Text& text) { WriteStandardOutputText(text + "\n", StandardOutputLocation); }

void ErrorLine(const Text& text) { WriteStandardErrorLine(Text(Program) + ": " + text); }

// The whole plan file, through the channel, as the configuration is read: a missing file is "File
// not found", and one that is no regular file is refused as the configuration would be.
Text ReadPlanFile(const std::string& path) {
  OpenConfigChannel(path, PlanOpenLocation, PlanAttachLocation);
  Text document;
  char block[PlanReadSize];
  for (;;) {
    std::size_t got = ReadChannelNext(PlanChannel, block, sizeof block, PlanReadLocation);
    if (got == 0) break;
    document.append(block, got);
  }
  CloseChannel(PlanChannel, PlanCloseLocation);
  return document;
}

// A plan of another user file than the one this board's configuration names, on its drives,
// must not be put into it: the host path is compared, and the DOS path where either maps one.
// Not the file's identity: TriBBS packs its user file into a new one, whose records are
// exactly those a restore looks at.
bool IsPlanOfThisBoard(const Plan& plan, const ResolvedName& userFile, std::string& refusal) {
  if (plan.UserFilePath == userFile.HostPath && plan.UserFileDosPath == userFile.DosPath) {
    return true;
  }
  auto named = [](const std::string& host, const std::string& dos) {
    return dos.empty() ? EscapedText(host, false)
                       : EscapedText(dos, false) + " at " + EscapedText(host, false);
  };
  refusal = "taken of the user file " + named(plan.UserFilePath, plan.UserFileDosPath) +
            ", not of this board's " + named(userFile.HostPath, userFile.DosPath);
  return false;
}

enum class RowOutcome {
  PutBack,        // words the night wrote stand there, and are put back
  AlreadyBefore,  // both words hold what they held before the night
  PastTheEnd,     // the file holds no such record now
  OtherUser,      // another expiry text or level: not the user the night wrote
  ChangedSince,   // a word holds neither what the night wrote nor what it held before
};

struct RowJudgement {
  RowOutcome Outcome = RowOutcome::AlreadyBefore;
  UserFields Fields;
  bool LockBack = false;  // the lock word holds what the night wrote, not what it held before
  bool DeleteBack = false;
};

// A word is the night's own while it holds what the night wrote; one that holds its old value is
// back already, as after a restore cut between a record's two writes.
bool IsWordOfTheNight(std::int16_t now, std::int16_t before, std::int16_t written, bool& back) {
  back = now == written && now != before;
  return now == before || now == written;
}

RowJudgement JudgeRow(const PlanRow& row, std::int64_t recordCount, char (&bytes)[UserFieldsWidth]) {
  RowJudgement judgement;
  if (row.RecordNumber > recordCount) {
    judgement.Outcome = RowOutcome::PastTheEnd;
    return judgement;
  }
  judgement.Fields = ReadUserFields(row.RecordBase, bytes);
  const UserFields& fields = judgement.Fields;
  if (fields.ExpiryText != row.ExpiryText || fields.SecurityLevel != row.Level) {
    judgement.Outcome = RowOutcome::OtherUser;
    return judgement;
  }
  if (!IsWordOfTheNight(fields.LockWord, row.LockWord, row.NewLockWord, judgement.LockBack) ||
      !IsWordOfTheNight(fields.DeleteWord, row.DeleteWord, row.NewDeleteWord,
                        judgement.DeleteBack)) {
    judgement.Outcome = RowOutcome::ChangedSince;
    return judgement;
  }
  judgement.Outcome = judgement.LockBack || judgement.DeleteBack ? RowOutcome::PutBack
                                                                 : RowOutcome::AlreadyBefore;
  return judgement;
}

Text RecordText(const PlanRow& row) {
  return "record " + std::to_string(row.RecordNumber) + " at offset " +
         std::to_string(row.RecordBase);
}

Text UserText(std::int16_t level, std::string_view expiry) {
  return "level " + std::to_string(level) + ", expiry \"" +
         EscapedText(std::string(expiry), true) + "\"";
}

Text WordsText(std::int16_t lock, std::int16_t deleteWord) {
  return "lock " + std::to_string(lock) + ", delete " + std::to_string(deleteWord);
}

// "lock 1 -> 0" for a word put back, "lock 0" for one that held its old value.
Text WordChange(const char* name, std::int16_t now, std::int16_t before, bool back) {
  Text text = Text(name) + " " + std::to_string(now);
  return back ? text + " -> " + std::to_string(before) : text;
}

// The line of a record put back or found as before, on standard output; of one left alone, with
// the reason, on standard error.
void TellRow(const PlanRow& row, const RowJudgement& judgement, std::int64_t recordCount) {
  const UserFields& fields = judgement.Fields;
  Text record = RecordText(row);
  switch (judgement.Outcome) {
    case RowOutcome::PutBack:
      Line(record + " (" + UserText(row.Level, row.ExpiryText) + "): " +
           WordChange("lock", fields.LockWord, row.LockWord, judgement.LockBack) + ", " +
           WordChange("delete", fields.DeleteWord, row.DeleteWord, judgement.DeleteBack));
      break;
    case RowOutcome::AlreadyBefore:
      Line(record + " (" + UserText(row.Level, row.ExpiryText) + "): " +
           WordsText(row.LockWord, row.DeleteWord) + " as before the night");
      break;
    case RowOutcome::PastTheEnd:
      ErrorLine(record + " left alone: past the end of the file, which holds " +
                std::to_string(recordCount) + (recordCount == 1 ? " record" : " records"));
      break;
    case RowOutcome::OtherUser:
      ErrorLine(record + " left alone: another user in the slot (" +
                UserText(fields.SecurityLevel, fields.ExpiryText) + ", where the plan has " +
                UserText(row.Level, row.ExpiryText) + ")");
      break;
    case RowOutcome::ChangedSince:
      ErrorLine(record + " left alone: its words changed since the night (" +
                WordsText(fields.LockWord, fields.DeleteWord) + ", where the night wrote " +
                WordsText(row.NewLockWord, row.NewDeleteWord) + " over " +
                WordsText(row.LockWord, row.DeleteWord) + ")");
      break;
  }
}

struct RestoreCounts {
  std::int64_t Rows = 0;  // the records the night wrote
  std::int64_t PutBack = 0;
  std::int64_t AlreadyBefore = 0;
  std::int64_t LeftAlone = 0;
};

void Count(RestoreCounts& counts, RowOutcome outcome) {
  ++counts.Rows;
  if (outcome == RowOutcome::PutBack) {
    ++counts.PutBack;
  } else if (outcome == RowOutcome::AlreadyBefore) {
    ++counts.AlreadyBefore;
  } else {
    ++counts.LeftAlone;
  }
}

Text CountsLine(const RestoreOptions& options, const Plan& plan, const RestoreCounts& counts) {
  Text line = Text(Program) + ": " + std::to_string(counts.PutBack) + " of " +
              std::to_string(counts.Rows) + (counts.Rows == 1 ? " record" : " records") +
              (options.Check ? " would be put back, " : " put back, ") +
              std::to_string(counts.AlreadyBefore) + " already as before, " +
              std::to_string(counts.LeftAlone) + " left alone; ";
  line += plan.Taken.empty() ? "plan judged for " + plan.Today : "plan taken " + plan.Taken;
  return options.Check ? line + "; nothing was written" : line;
}

// The words the night wrote that still stand, put back one 2-byte write each, the lock word
// first as the sweep writes them; with --check, met as those writes would be met.
void PutBackWords(const RestoreOptions& options, const UserFileForecast& forecast,
                  const PlanRow& row, const RowJudgement& judgement) {
  if (options.Check) {
    if (judgement.LockBack) ForecastLockWordWrite(forecast, row.RecordBase);
    if (judgement.DeleteBack) ForecastDeleteWordWrite(forecast, row.RecordBase);
    return;
  }
  if (judgement.LockBack) WriteLockWord(row.RecordBase, row.LockWord);
  if (judgement.DeleteBack) WriteDeleteWord(row.RecordBase, row.DeleteWord);
}

// Each record the night wrote, in file order: read as the report reads it, under the sweep's
// lock, judged, and its words put back before its line tells so. A restore cut short anywhere
// leaves every record with each word either as the night wrote it or as before, which a second
// restore finishes.
RestoreCounts RestoreRows(const RestoreOptions& options, const SweepConfig& config,
                          const Plan& plan) {
  UserFileForecast forecast;
  std::int64_t recordCount = 0;
  if (options.Check) {
    forecast = ForecastExistingUserFile(config);
    recordCount = forecast.RecordCount;
    // Rows come in file order: the first that is read is read before any line is written.
    if (std::any_of(plan.Rows.begin(), plan.Rows.end(), [recordCount](const PlanRow& row) {
          return row.Written && row.RecordNumber <= recordCount;
        })) {
      ForecastRecordReads(forecast);
    }
  } else {
    recordCount = OpenExistingUserFile(config);
  }
  RestoreCounts counts;
  for (const PlanRow& row : plan.Rows) {
    if (!row.Written) continue;
    char bytes[UserFieldsWidth];
    RowJudgement judgement = JudgeRow(row, recordCount, bytes);
    if (judgement.Outcome == RowOutcome::PutBack) PutBackWords(options, forecast, row, judgement);
    TellRow(row, judgement, recordCount);
    Count(counts, judgement.Outcome);
  }
  if (!options.Check) {
    RaiseIfCutUnderTheSweep();
    // The words put back are on the disk before the status says so.
    SyncUserFile();
  }
  CloseEveryOpenChannel();
  return counts;
}

// Everything is read and held to the board before the user file is opened for writing: a plan
// refused is refused with nothing written, and no lock taken.
int Restore(const RestoreOptions& options) {
  SweepConfig config = ReadSweepConfig();
  ResolvedName userFile = ResolveUserFile(config);
  Text document = ReadPlanFile(options.PlanPath);
  Plan plan;
  std::string refusal;
  if (!ReadPlan(document, plan, refusal) || !IsPlanOfThisBoard(plan, userFile, refusal)) {
    ErrorLine("refused the plan " + EscapedText(options.PlanPath, false) + ": " + refusal +
              "; nothing was written");
    return UsageStatus;
  }
  RestoreCounts counts = RestoreRows(options, config, plan);
  Line(CountsLine(options, plan, counts));
  return counts.LeftAlone == 0 ? 0 : LeftAloneStatus;
}

}  // namespace

int RunRestore(const RestoreOptions& options) {
  int status = 0;
  try {
    status = Restore(options);
  } catch (const RunFailure& failure) {
    return FailReport(failure);
  } catch (const std::bad_alloc&) {
    return FailReport(RunFailure{ErrOutOfMemory, MemoryLocation});
  } catch (...) {
    return FailUnexpectedly(Program);
  }
  int closing = EndReport();
  return closing != 0 ? closing : status;
}
