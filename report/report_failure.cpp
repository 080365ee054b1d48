// The report tool's failures: one path for every one of them, and the lines that follow the
// report so that the sysop knows what to fix: the host path looked for, the LF hint, and how far
// the run would have come.
#include "report/report_failure.h"

#include <string>

#include "host/host_console.h"
#include "host/host_files.h"
#include "report/report_format.h"
#include "runtime/fatal.h"
#include "sweep/config.h"

namespace {

constexpr const char* Program = "qalsweep-report";

Text Shown(const Text& bytes) { return EscapedText(bytes, false); }

// What the name came to: its DOS path and host path on a mapped drive; the name as written and
// the host path otherwise, or the host path alone where the two are spelled alike.
Text ResolvedNameText(const NameLookedFor& name) {
  const ResolvedName& resolved = name.Resolved;
  if (!resolved.DosPath.empty()) return MappedNameText(resolved);
  if (name.Given == resolved.HostPath) return Shown(resolved.HostPath);
  return Shown(name.Given) + " at " + Shown(resolved.HostPath);
}

// How far the run would have come: whether users' words stand rewritten when it stops.
Text HowFarLine(const FailureContext& context, const RunFailure& failure) {
  Text line = Text(Program) + ": the run would fail with " + std::to_string(failure.Number) +
              " \"" + ErrorText(failure.Number) + "\" ";
  if (context.CheckedRecords > 0) {
    line += "at record " + std::to_string(context.CheckedRecords) + " ";
  }
  if (context.RewrittenUsers == 0) return line + "before rewriting any user's words";
  Text rewritten = context.RewrittenUsers == 1
                       ? "1 user's words"
                       : std::to_string(context.RewrittenUsers) + " users' words";
  return line + "after rewriting " + rewritten;
}

}  // namespace

NameLookedFor ConfigFileLookedFor() {
  NameLookedFor name;
  name.InPlay = true;
  name.Given = ConfigFileName;
  if (!ReadHostCurrentDirectory(name.Directory) || name.Directory.empty()) {
    name.Directory = "the current directory";
  }
  return name;
}

NameLookedFor NameInPlay(const Text& given) {
  NameLookedFor name;
  name.InPlay = true;
  name.Given = given;
  name.Resolved.Device = BuiltInDeviceOf(given);
  return name;
}

NameLookedFor ResolvedNameInPlay(const Text& given) {
  NameLookedFor name = NameInPlay(given);
  if (!ResolvePathIfValid(given, name.Resolved)) name.Resolved = ResolvedName{};
  return name;
}

bool IsNameFailure(int number) {
  switch (number) {
    case ErrFileNotFound:
    case ErrBadFileName:
    case ErrTooManyFiles:
    case ErrDeviceUnavailable:
    case ErrPathFileAccess:
    case ErrPathNotFound:
      return true;
    default:
      return false;
  }
}

Text LookedForLine(const FailureContext& context, int number) {
  const NameLookedFor& name = context.LookedFor;
  // Memory that runs out on the way to a name leaves the sysop with that name to look at too.
  bool memory = number == ErrOutOfMemory || number == ErrOutOfStringSpace;
  if (!name.InPlay || !(IsNameFailure(number) || memory) ||
      name.Resolved.Device != BuiltInDevice::None) {
    return {};
  }
  Text line = Text(Program) + ": looked for ";
  if (!name.Directory.empty()) return line + Shown(name.Given) + " in " + Shown(name.Directory);
  if (!name.Resolved.HostPath.empty()) return line + ResolvedNameText(name);
  if (memory) return line + Shown(name.Given);
  if (context.Drives.Present) return Text(Program) + ": drives " + DriveMapText(context.Drives);
  return line + Shown(name.Given) + ", which names no host path";
}

Text LineFeedHint() {
  if (!ConfigLinesEndInLineFeedsOnly()) return {};
  return Text(Program) + ": hint: " + ConfigFileName +
         " ends its lines with LF alone, but DOS line ends (CR LF) are expected; convert it "
         "with unix2dos " + ConfigFileName + " (package dos2unix) or sed -i 's/$/\\r/' " +
         ConfigFileName;
}

void GiveLineFeedHint() {
  if (Text hint = LineFeedHint(); !hint.empty()) WriteToolNote(hint);
}

void WriteToolNote(const Text& text) {
  Text lines = WrappedLines(text);
  lines.pop_back();
  WriteStandardErrorLine(lines);
}

// The report, then the host path looked for and the LF hint; with --check last the line that
// names the error, which the nightly examples pass on last.
int ReportFailure(const FailureContext& context, const RunFailure& failure) {
  int status = FailReport(failure);
  if (Text line = LookedForLine(context, failure.Number); !line.empty()) WriteToolNote(line);
  GiveLineFeedHint();
  if (context.ForeseesRun) WriteToolNote(HowFarLine(context, failure));
  return status;
}

int FailToolUnexpectedly() { return FailUnexpectedly(Program); }

int EndToolWork(int status) {
  int closed = EndReport();
  return closed != 0 ? closed : status;
}
