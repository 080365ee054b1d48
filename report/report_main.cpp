// qalsweep-report: shows whom the next qalsweep run would lock out or delete, writing nothing.
#include <string_view>

#include "host/host_console.h"
#include "host/host_files.h"
#include "report/report.h"
#include "runtime/fatal.h"
#include "sweep/run.h"

namespace {

// Usage errors are the tool's own, apart from the sweep's error numbers.
constexpr int UsageStatus = 2;

constexpr const char* UsageText =
    "Usage: qalsweep-report [--all] [--csv | --json] [--today DATE]\n"
    "Run in the directory of QALSWEEP.CFG: lists the users that the next qalsweep run\n"
    "would lock out or delete, and writes nothing anywhere.\n"
    "\n"
    "  --all            every record, with its verdict\n"
    "  --csv            the same rows as CSV with a header line, fields in full\n"
    "  --json           the settings, the rows and the totals as one JSON document\n"
    "  --today DATE     judge against this day instead of the clock's date,\n"
    "                   given as MM-DD-YYYY or YYYY-MM-DD\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n";

int UsageError(std::string_view message, std::string_view argument) {
  WriteStandardErrorLine(Text("qalsweep-report: ") + Text(message) + " '" + Text(argument) + "'");
  WriteStandardErrorLine("Try 'qalsweep-report --help'.");
  return UsageStatus;
}

// Writes a text that ends the program at once; its status tells whether standard output took it.
int PrintAndExit(std::string_view text) { return WriteStandardOutputWhole(text) ? 0 : 1; }

}  // namespace

int main(int argc, char** argv) {
  if (!OpenMissingStandardDescriptors()) return CouldNotStartStatus;
  ReportOptions options;
  constexpr std::string_view TodayPrefix = "--today=";
  for (int index = 1; index < argc; ++index) {
    std::string_view argument = argv[index];
    if (argument == "--help") return PrintAndExit(UsageText);
    if (argument == "--version") {
      return PrintAndExit(Text("qalsweep-report") + Version + "\n");
    }
    if (argument == "--all") {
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
