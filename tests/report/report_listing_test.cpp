// The dry run's listing over a real user file: no heap allocation per row, in the table or the
// CSV.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "host/channels.h"
#include "report/report_format.h"
#include "report/report_judge.h"
#include "sweep/file_openings.h"
#include "tests/allocation_count.h"
#include "tests/sweep/users_file.h"

namespace {

// The dry run's rows of every verdict, judged from the same file and made in the listing itself.
TEST_F(SweepUsersFile, NoListedRowAllocatesInTheTableOrTheCsv) {
  for (bool csv : {false, true}) {
    ASSERT_EQ(OpenUserFileReadOnly(Config), RecordCount);
    Text listing;
    listing.reserve(1 << 20);
    std::function<void(const ReportRow&)> list = [&listing, csv](const ReportRow& row) {
      if (csv) {
        AppendCsvRow(listing, row);
      } else {
        AppendTableRow(listing, row, RecordCount);
      }
    };
    long before = AllocationCount();
    ReportTotals totals = JudgeUserFile(RecordCount, Config, 99 * 365, true, list);
    EXPECT_EQ(AllocationCount() - before, 0) << (csv ? "CSV" : "table");
    EXPECT_EQ(totals.CheckedCount, RecordCount);
    EXPECT_EQ(totals.LockedCount, RecordCount / 2);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), RecordCount);
    CloseChannel(UserFileChannel, {0, 0});
  }
}

}  // namespace
