// The dry run of the sweep: the same configuration, clock, user-file reads and expiry test as a
// run, through a read-only channel, so that a sysop sees whom the next run marks before it does.
#include "report/report.h"

#include <new>

#include "runtime/errors.h"
#include "runtime/fatal.h"
#include "host/host_console.h"
#include "sweep/calendar.h"
#include "sweep/config.h"
#include "sweep/user_file.h"

namespace {

constexpr Location StandardOutputLocation{0x1800, 0x0001};
constexpr Location MemoryLocation{0x1800, 0x0002};

// The listing is gathered and handed to standard output in larger writes, or line by line to a
// terminal, where a person watches it grow. A refused or short write ends the report as a failed
// write ends a run.
constexpr std::size_t ListingGatherLimit = 64 * 1024;
// Two buffers take turns, so that the rows are made in place with no memory asked for once both
// have grown, and the bytes being handed over are already out of the pending ones should the
// write fail.
Text PendingListing;
Text HandedListing;
// Whether standard output is a terminal, asked once as the report starts.
bool ListingToTerminal = false;

void HandOverListing() {
  HandedListing.swap(PendingListing);
  PendingListing.clear();
  WriteStandardOutputText(HandedListing, StandardOutputLocation);
}

void Listed() {
  if (PendingListing.size() >= ListingGatherLimit || ListingToTerminal) {
    HandOverListing();
  }
}

void List(const Text& text) {
  PendingListing += text;
  Listed();
}

// On the way to a failure's report, the rows judged before it still go out ahead of it; a write
// refused here would only hide the failure being reported, so it is not reported itself.
void HandOverListingBeforeReport() {
  WriteConsole(PendingListing);
  PendingListing.clear();
}

// With the drives mapped, a failure's report is followed by the host path that was looked for:
// the user file's once its name is resolved, the map's before.
DriveMap Drives;
ResolvedName UserFileName;

void NameWhatWasLookedFor() {
  if (Text line = LookedForLine(Drives, UserFileName); !line.empty()) WriteStandardErrorLine(line);
}

// With --changes only the records whose words the run changes are listed, and a record at which
// it would stop, where the listing ends.
bool IsSelected(const ReportOptions& options, const ReportRow& row) {
  return !options.ChangesOnly || ChangesWords(row) || row.Outcome == Verdict::Stops;
}

void ListReport(const ReportOptions& options) {
  SweepConfig config = ReadSweepConfig();
  Drives = ReadDriveMap();
  Today today = ReportToday(options);
  const Text& dateText = today.DateText;
  DayNumber todayNumber = today.TodayNumber;
  UserFileName = ResolveUserFile(config);
  std::int64_t recordCount = OpenUserFileReadOnly(config);
  ReportTotals totals;
  switch (options.Format) {
    case ReportFormat::Table:
      List(FormatHeading(config, dateText, recordCount) + FormatMappedPaths(UserFileName) + "\n" +
           FormatTableTitles(recordCount));
      totals = JudgeUserFile(recordCount, config, todayNumber, options.AllRecords,
                             [&options, recordCount](const ReportRow& row) {
                               if (!IsSelected(options, row)) return;
                               AppendTableRow(PendingListing, row, recordCount);
                               Listed();
                             });
      List("\n" + FormatTotals(totals));
      break;
    case ReportFormat::Csv:
      List(CsvHeader);
      JudgeUserFile(recordCount, config, todayNumber, options.AllRecords,
                    [&options](const ReportRow& row) {
                      if (!IsSelected(options, row)) return;
                      AppendCsvRow(PendingListing, row);
                      Listed();
                    });
      break;
    case ReportFormat::Json: {
      // A day given stands for the clock, which is then not read: the listing has no moment.
      const Text clockTimeText = options.TodayText.empty() ? today.TimeText : Text();
      List(FormatJsonStart(config, UserFileName, dateText, clockTimeText, recordCount,
                           options.AllRecords));
      bool firstRow = true;
      totals = JudgeUserFile(recordCount, config, todayNumber, options.AllRecords,
                             [&options, &firstRow](const ReportRow& row) {
                               if (!IsSelected(options, row)) return;
                               AppendJsonRow(PendingListing, row, firstRow);
                               firstRow = false;
                               Listed();
                             });
      List(FormatJsonEnd(totals));
      break;
    }
  }
  HandOverListing();
}


}  // namespace

Today ReportToday(const ReportOptions& options) {
  if (options.TodayText.empty()) return TakeToday();
  Today today;
  today.DateText = options.TodayText;
  today.TodayNumber = DayNumberOfDate(today.DateText, 0);
  // No clock is read for a day that is given; the header line keeps its fixed width.
  today.TimeText = ClockTimeText(0, 0, 0, 0);
  today.HeaderLine = LogHeaderLine(today.DateText, today.TimeText);
  return today;
}

Text LineFeedHint() {
  if (!ConfigLinesEndInLineFeedsOnly()) return {};
  return Text("qalsweep-report: hint: ") + ConfigFileName +
         " ends its lines with LF alone, but DOS line ends (CR LF) are expected; convert it "
         "with unix2dos " + ConfigFileName + " (package dos2unix) or sed -i 's/$/\\r/' " +
         ConfigFileName;
}

void GiveLineFeedHint() {
  if (Text hint = LineFeedHint(); !hint.empty()) WriteStandardErrorLine(hint);
}

int RunReport(const ReportOptions& options) {
  ListingToTerminal = IsStandardOutputTerminal();
  try {
    ListReport(options);
  } catch (const RunFailure& failure) {
    HandOverListingBeforeReport();
    int status = FailReport(failure);
    NameWhatWasLookedFor();
    GiveLineFeedHint();
    return status;
  } catch (const std::bad_alloc&) {
    HandOverListingBeforeReport();
    int status = FailReport(RunFailure{ErrOutOfMemory, MemoryLocation});
    GiveLineFeedHint();
    return status;
  } catch (...) {
    return FailUnexpectedly("qalsweep-report");
  }
  return EndReport();
}
