// qalsweep-report: shows whom the next qalsweep run would lock out or delete, writing nothing.
#include <string_view>

#include "host/host_files.h"
#include "report/report.h"
#include "runtime/command_line.h"
#include "runtime/fatal.h"
#include "runtime/text.h"

namespace {

// Turns the command line into one ReportOptions and hands it to RunCheck or RunReport, whose
// result becomes the exit status. Arguments are read once, left to right, and the first one
// refused ends the run, so --help or --version answers only if nothing before it was bad. Rules
// that join --all, --changes, --check and --at-most wait until the loop is over, so those options
// may come in whatever order.
constexpr const char* UsageText =
    "Usage: qalsweep-report [--all | --changes] [--csv | --json] [--today DATE] [--]\n"
    "       qalsweep-report --check [--at-most N | --at-most P%] [--today DATE] [--]\n"
    "Run in the directory of QALSWEEP.CFG: lists the users that the next qalsweep run\n"
    "would lock out or delete, and writes nothing anywhere.\n"
    "\n"
    "  --all            every record, with its verdict\n"
    "  --changes        only the records whose words the next run changes\n"
    "  --csv            the same rows as CSV with a header line, fields in full\n"
    "  --json           the settings, the rows and the totals as one JSON document\n"
    "  --today DATE, --today=DATE\n"
    "                   judge against this day instead of the clock's date,\n"
    "                   given as MM-DD-YYYY or YYYY-MM-DD\n"
    "  --check          go through every step of the next run, changing nothing, and\n"
    "                   end as it would: 0, or its error number with its report\n"
    "  --at-most N      with --check: refuse, with status 3, a night that changes the\n"
    "  --at-most P%     words of more than N users, or of more than P% of the records\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --               ends the options; the tool takes no other argument\n"
    "\n"
    "Exit status: 0 after the listing, 1 when standard output did not take all of the help or\n"
    "version text, 2 for a bad argument or date, 3 when --check --at-most refuses the night,\n"
    "and the sweep's error number after a failure (its report on standard error).\n";

// N or P%: a whole number of users, or a per cent of the records from 0 to 100; false for
// anything else.
bool ReadChangeLimit(std::string_view text, ChangeLimit& limit) {
  // Twelve digits at most keep Value below 10^12, far inside 64 bits, so the loop needs no
  // overflow test. Leading zeros count towards the twelve.
  constexpr std::size_t DigitsLimit = 12;
  constexpr std::int64_t WholePercent = 100;
  // "5%" sets Percent and leaves "5" to be read; a lone "%" leaves nothing and is refused below.
  limit.Percent = text.ends_with('%');
  if (limit.Percent) text.remove_suffix(1);
  if (text.empty() || text.size() > DigitsLimit) return false;
  limit.Value = 0;
  for (char digit : text) {
    if (!IsDigit(digit)) return false;
    limit.Value = limit.Value * 10 + (digit - '0');
  }
  // 100% is accepted and 101% is not; a plain count is bounded by its digits alone.
  limit.Set = !limit.Percent || limit.Value <= WholePercent;
  return limit.Set;
}

// An option that takes a value, written "--name VALUE" or "--name=VALUE".
bool IsOptionWithValue(std::string_view argument, std::string_view name) {
  // What follows the name must be '=' or nothing, so "--todayx" falls through to the unknown
  // arguments. The size is compared first, which keeps the index inside the text.
  return argument.starts_with(name) &&
         (argument.size() == name.size() || argument[name.size()] == '=');
}

// The value of the option at index, from the argument itself or the one after it, which is then
// passed over; false when none follows.
bool TakeOptionValue(int argc, char** argv, int& index, std::string_view& value) {
  std::string_view argument = argv[index];
  // "--today=" gives an empty value and still returns true; both callers then refuse the empty
  // text.
  if (std::size_t equals = argument.find('='); equals != std::string_view::npos) {
    value = argument.substr(equals + 1);
    return true;
  }
  if (index + 1 == argc) return false;
  // Moving the caller's index keeps the loop in main from reading the value as an option. The next
  // argument is taken whatever it looks like: "--today --csv" fails as a date.
  value = argv[++index];
  return true;
}

int UsageError(std::string_view message, std::string_view argument) {
  return RefuseArgument("qalsweep-report", message, argument);
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenMissingStandardDescriptors()) return CouldNotStartStatus;
  ReportOptions options;
  bool optionsEnded = false;
  for (int index = 1; index < argc; ++index) {
    std::string_view argument = argv[index];
    // Tested before the options, so that after "--" even --help or a second "--" is refused.
    if (optionsEnded) return UsageError("takes no operand, not", argument);
    if (argument == "--help" || argument == "-h") return WriteAnswer(UsageText);
    if (argument == "--version") return WriteAnswer(VersionLine("qalsweep-report"));
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--all") {
      options.AllRecords = true;
    } else if (argument == "--changes") {
      options.ChangesOnly = true;
    } else if (argument == "--check") {
      options.Check = true;
    } else if (IsOptionWithValue(argument, "--at-most")) {
      std::string_view limit;
      if (!TakeOptionValue(argc, argv, index, limit)) {
        return UsageError("missing the limit after", argument);
      }
      if (!ReadChangeLimit(limit, options.AtMost)) {
        return UsageError("not a number of users N or a per cent P% up to 100%:", limit);
      }
    } else if (argument == "--csv" || argument == "--json") {
      ReportFormat format = argument == "--csv" ? ReportFormat::Csv : ReportFormat::Json;
      // Table stands for no format chosen yet: --csv given twice passes, while --csv --json is
      // refused at the second.
      if (options.Format != ReportFormat::Table && options.Format != format) {
        return UsageError("only one of --csv and --json, not also", argument);
      }
      options.Format = format;
    } else if (IsOptionWithValue(argument, "--today")) {
      std::string_view date;
      if (!TakeOptionValue(argc, argv, index, date)) {
        return UsageError("missing the date after", argument);
      }
      options.TodayText = CalendarDateText(Text(date));
      // An empty text must not go further, as ReportToday takes it to mean the clock's day:
      // 2023-02-29 would be judged as today.
      if (options.TodayText.empty()) {
        return UsageError("not a date MM-DD-YYYY or YYYY-MM-DD:", date);
      }
    } else {
      return UsageError("unknown argument", argument);
    }
  }
  if (options.AllRecords && options.ChangesOnly) {
    return UsageError("only one of --all and --changes, not also", "--changes");
  }
  if (options.Check) {
    // --today and --at-most stay allowed with --check.
    if (options.AllRecords || options.ChangesOnly || options.Format != ReportFormat::Table) {
      return UsageError("--check lists no records, so it takes none of", "--all --changes "
                        "--csv --json");
    }
    return RunCheck(options);
  }
  // Reached only without --check, where a limit is refused rather than silently dropped.
  if (options.AtMost.Set) return UsageError("--at-most needs", "--check");
  return RunReport(options);
}
