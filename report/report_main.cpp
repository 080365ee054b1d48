// qalsweep-report: shows whom the next qalsweep run would lock out or delete, writing nothing.
#include <string_view>

#include "host/host_files.h"
#include "report/report.h"
#include "runtime/command_line.h"
#include "runtime/fatal.h"

namespace {

constexpr const char* UsageText =
    "Usage: qalsweep-report [--all] [--csv | --json] [--today DATE] [--]\n"
    "Run in the directory of QALSWEEP.CFG: lists the users that the next qalsweep run\n"
    "would lock out or delete, and writes nothing anywhere.\n"
    "\n"
    "  --all            every record, with its verdict\n"
    "  --csv            the same rows as CSV with a header line, fields in full\n"
    "  --json           the settings, the rows and the totals as one JSON document\n"
    "  --today DATE, --today=DATE\n"
    "                   judge against this day instead of the clock's date,\n"
    "                   given as MM-DD-YYYY or YYYY-MM-DD\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --               ends the options; the tool takes no other argument\n"
    "\n"
    "Exit status: 0 after the listing, 1 when standard output did not take all of the help or\n"
    "version text, 2 for a bad argument or date, and the sweep's error number after a failure\n"
    "(its report on standard error).\n";

int UsageError(std::string_view message, std::string_view argument) {
  return RefuseArgument("qalsweep-report", message, argument);
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenMissingStandardDescriptors()) return CouldNotStartStatus;
  ReportOptions options;
  constexpr std::string_view TodayPrefix = "--today=";
  bool optionsEnded = false;
  for (int index = 1; index < argc; ++index) {
    std::string_view argument = argv[index];
    if (optionsEnded) return UsageError("takes no operand, not", argument);
    if (argument == "--help" || argument == "-h") return AnswerAndExit(UsageText);
    if (argument == "--version") return AnswerAndExit(VersionLine("qalsweep-report"));
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--all") {
      options.AllRecords = true;
    } else if (argument == "--csv" || argument == "--json") {
      ReportFormat format = argument == "--csv" ? ReportFormat::Csv : ReportFormat::Json;
      if (options.Format != ReportFormat::Table && options.Format != format) {
        return UsageError("only one of --csv and --json, not also", argument);
      }
      options.Format = format;
    } else if (argument == "--today" || argument.starts_with(TodayPrefix)) {
      std::string_view date;
      if (argument == "--today") {
        if (index + 1 == argc) return UsageError("missing the date after", argument);
        date = argv[++index];
      } else {
        date = argument.substr(TodayPrefix.size());
      }
      options.TodayText = CalendarDateText(Text(date));
      if (options.TodayText.empty()) {
        return UsageError("not a date MM-DD-YYYY or YYYY-MM-DD:", date);
      }
    } else {
      return UsageError("unknown argument", argument);
    }
  }
  return RunReport(options);
}
