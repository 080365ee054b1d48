// The dry run of the sweep: the same configuration, clock, user-file reads and expiry test as a
// run, through a read-only channel, so that a sysop sees whom the next run marks before it does.
#include "report/report.h"

#include "host/host_console.h"
#include "report/report_failure.h"
#include "report/report_format.h"
#include "report/report_json.h"
#include "report/report_judge.h"
#include "runtime/errors.h"
#include "sweep/config.h"
#include "sweep/user_file.h"

namespace {

constexpr Location StandardOutputLocation{0x1800, 0x0001};
constexpr Location MemoryLocation{0x1800, 0x0002};

// The listing is gathered and handed to standard output in larger writes. A terminal, where a
// person watches it grow, is handed about a screenful of bytes at a time, and what is gathered
// once a thirtieth of a second has passed since the last hand-over, as the progress screen is;
// a row therefore waits no longer than that, however far the next listed record is. A refused or
// short write ends the report as a failed write ends a run.
constexpr std::size_t ListingGatherLimit = 64 * 1024;
constexpr std::size_t TerminalGatherLimit = 4 * 1024;

// Two buffers take turns, so that the rows are made in place with no memory asked for once both
// have grown, and the bytes being handed over are already out of the pending ones should the
// write fail.
struct Listing {
  Text Pending;
  Text Handed;
  bool ToTerminal = false;  // asked once, as the report starts
  std::size_t GatherLimit = ListingGatherLimit;
};

void HandOver(Listing& listing) {
  listing.Handed.swap(listing.Pending);
  listing.Pending.clear();
  WriteStandardOutputText(listing.Handed, StandardOutputLocation);
}

void Listed(Listing& listing) {
  if (listing.Pending.size() >= listing.GatherLimit) HandOver(listing);
}

void List(Listing& listing, const Text& text) {
  listing.Pending += text;
  Listed(listing);
}

// After every record judged, listed or not.
void Judged(Listing& listing) {
  if (listing.ToTerminal && !listing.Pending.empty() && ConsoleHandOverIsDue()) {
    HandOver(listing);
  }
}

// On the way to a failure's report, the rows judged before it still go out ahead of it; a write
// refused here would only hide the failure being reported, so it is not reported itself.
void HandOverBeforeReport(Listing& listing) {
  WriteConsole(listing.Pending);
  listing.Pending.clear();
}

// With --changes only the records whose words the run changes are listed, and a record at which
// it would stop, where the listing ends.
bool IsSelected(const ReportOptions& options, const ReportRow& row) {
  return !options.ChangesOnly || ChangesWords(row) || row.Outcome == Verdict::Stops;
}

// The names are in play from the lookup to the opening: a failure there is followed by the host
// path that was looked for.
void ListReport(const ReportOptions& options, Listing& listing, FailureContext& context) {
  context.LookedFor = ConfigFileLookedFor();
  SweepConfig config = ReadSweepConfig();
  context.LookedFor = {};
  context.Drives = ReadDriveMap();
  Today today = ReportToday(options.TodayText);
  const Text& dateText = today.DateText;
  DayNumber todayNumber = today.TodayNumber;
  context.LookedFor = NameInPlay(ConfiguredUserFileName(config));
  ResolvedName userFileName = ResolveUserFile(config);
  context.LookedFor.Resolved = userFileName;
  std::int64_t recordCount = OpenUserFileReadOnly(config);
  context.LookedFor = {};
  ReportTotals totals;
  auto judged = [&listing] { Judged(listing); };
  switch (options.Format) {
    case ReportFormat::Table:
      List(listing, FormatHeading(config, dateText, recordCount) +
                        FormatMappedPaths(userFileName) + "\n" + FormatTableTitles(recordCount));
      totals = JudgeUserFile(recordCount, config, todayNumber, options.AllRecords,
                             [&options, &listing, recordCount](const ReportRow& row) {
                               if (!IsSelected(options, row)) return;
                               AppendTableRow(listing.Pending, row, recordCount);
                               Listed(listing);
                             },
                             judged);
      List(listing, "\n" + FormatTotals(totals));
      break;
    case ReportFormat::Csv:
      List(listing, CsvHeader);
      JudgeUserFile(recordCount, config, todayNumber, options.AllRecords,
                    [&options, &listing](const ReportRow& row) {
                      if (!IsSelected(options, row)) return;
                      AppendCsvRow(listing.Pending, row);
                      Listed(listing);
                    },
                    judged);
      break;
    case ReportFormat::Json: {
      // A day given stands for the clock, which is then not read: the listing has no moment.
      const Text clockTimeText = options.TodayText.empty() ? today.TimeText : Text();
      List(listing, FormatJsonStart(config, userFileName, dateText, clockTimeText, recordCount,
                                    options.AllRecords));
      bool firstRow = true;
      totals = JudgeUserFile(recordCount, config, todayNumber, options.AllRecords,
                             [&options, &listing, &firstRow](const ReportRow& row) {
                               if (!IsSelected(options, row)) return;
                               AppendJsonRow(listing.Pending, row, firstRow);
                               firstRow = false;
                               Listed(listing);
                             },
                             judged);
      List(listing, FormatJsonEnd(totals));
      break;
    }
  }
  HandOver(listing);
}

}  // namespace

int RunReport(const ReportOptions& options) {
  Listing listing;
  listing.ToTerminal = IsStandardOutputTerminal();
  if (listing.ToTerminal) listing.GatherLimit = TerminalGatherLimit;
  FailureContext context;
  return RunToolWork(
      context, MemoryLocation,
      [&] {
        ListReport(options, listing, context);
        return 0;
      },
      [&listing] { HandOverBeforeReport(listing); });
}
