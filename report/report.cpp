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
  if (!Drives.Present) return;
  Text line = UserFileName.DosPath.empty()
                  ? DriveMapText(Drives)
                  : EscapedText(UserFileName.DosPath, false) + " is " +
                        EscapedText(UserFileName.ShownHostPath, false);
  WriteStandardErrorLine("qalsweep-report: " + line);
}

void ListReport(const ReportOptions& options) {
  SweepConfig config = ReadSweepConfig();
  Drives = ReadDriveMap();
  Text dateText = options.TodayText;
  DayNumber todayNumber = 0;
  if (dateText.empty()) {
    Today today = TakeToday();
    dateText = today.DateText;
    todayNumber = today.TodayNumber;
  } else {
    todayNumber = DayNumberOfDate(dateText, 0);
  }
  UserFileName = ResolveUserFile(config);
  std::int64_t recordCount = OpenUserFileReadOnly(config);
  ReportTotals totals;
  switch (options.Format) {
    case ReportFormat::Table:
      List(FormatHeading(config, dateText, recordCount) + FormatMappedPaths(UserFileName) + "\n" +
           FormatTableTitles(recordCount));
      totals = JudgeUserFile(recordCount, config, todayNumber, options.AllRecords,
                             [recordCount](const ReportRow& row) {
                               AppendTableRow(PendingListing, row, recordCount);
                               Listed();
                             });
      List("\n" + FormatTotals(totals));
      break;
    case ReportFormat::Csv:
      List(CsvHeader);
      JudgeUserFile(recordCount, config, todayNumber, options.AllRecords,
                    [](const ReportRow& row) {
                      AppendCsvRow(PendingListing, row);
                      Listed();
                    });
      break;
    case ReportFormat::Json: {
      List(FormatJsonStart(config, UserFileName, dateText, recordCount, options.AllRecords));
      bool firstRow = true;
      totals = JudgeUserFile(recordCount, config, todayNumber, options.AllRecords,
                             [&firstRow](const ReportRow& row) {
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

int RunReport(const ReportOptions& options) {
  ListingToTerminal = IsStandardOutputTerminal();
  try {
    ListReport(options);
  } catch (const RunFailure& failure) {
    HandOverListingBeforeReport();
    int status = FailReport(failure);
    NameWhatWasLookedFor();
    return status;
  } catch (const std::bad_alloc&) {
    HandOverListingBeforeReport();
    return FailReport(RunFailure{ErrOutOfMemory, MemoryLocation});
  } catch (...) {
    return FailUnexpectedly("qalsweep-report");
  }
  return EndReport();
}
