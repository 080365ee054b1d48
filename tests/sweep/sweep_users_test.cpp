// The one rule that decides a record (examined by its level, expired by its date and grace days,
// the words written by the modes), and the sweep over a real user file with no heap allocation
// per record, on a stream or a terminal, nor per row of the dry run's listing.
#include "sweep/sweep_users.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "sweep/calendar.h"
#include "report/report_format.h"
#include "report/report_judge.h"
#include "sweep/screen.h"
#include "sweep/user_file.h"
#include "tests/allocation_count.h"
#include "sweep/file_openings.h"
#include "tests/support.h"

namespace {

SweepConfig ConfigWith(float graceDays, bool lockMode, bool deleteMode) {
  SweepConfig config;
  config.BbsDirectory = "C:\\TRIBBS\\";
  config.MaxSweepLevel = 10;
  config.GraceDays = graceDays;
  config.LockMode = lockMode;
  config.DeleteMode = deleteMode;
  return config;
}

TEST(JudgeRecord, LevelDateGraceAndModes) {
  struct Row {
    const char* What;
    std::int16_t Level;
    Text Expiry;
    float Grace;
    bool Lock, Delete;
    bool Examined, Expired;
    std::int16_t LockWord, DeleteWord;
  };
  const Row rows[] = {
      {"expired, both modes", 10, "03/13/26", 0, true, true, true, true, 1, 1},
      {"today has not run out", 10, "03/14/26", 0, true, true, true, false, 0, 0},
      {"grace keeps it current", 10, "03/13/26", 1, true, true, true, false, 0, 0},
      {"negative grace ends it early", 10, "03/15/26", -2, true, true, true, true, 1, 1},
      {"lock mode only", -32768, "01/01/26", 0, true, false, true, true, 1, 0},
      {"delete mode only", 0, "01/01/26", 0, false, true, true, true, 0, 1},
      {"both modes off still writes 0", 10, "01/01/26", 0, false, false, true, true, 0, 0},
      {"above the ceiling", 11, "01/01/26", 0, true, true, false, false, 0, 0},
      // Above the ceiling the expiry text is never read, so one that would stop the sweep
      // does not.
      {"above the ceiling, unreadable text", 32767, "%1/01/26", 0, true, true, false, false, 0,
       0},
  };
  const DayNumber today = DayNumberOfDate("03-14-2026", 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    RecordDecision decision = JudgeRecord(row.Level, row.Expiry,
                                          ConfigWith(row.Grace, row.Lock, row.Delete), today);
    EXPECT_EQ(decision.Examined, row.Examined);
    EXPECT_EQ(decision.Expired, row.Expired);
    EXPECT_EQ(decision.LockWord, row.LockWord);
    EXPECT_EQ(decision.DeleteWord, row.DeleteWord);
  }
}

TEST(JudgeRecord, AnExaminedTextThatStopsTheSweep) {
  EXPECT_EQ(ErrorOf([] {
              JudgeRecord(10, "%1/01/26", ConfigWith(0, true, true),
                          DayNumberOfDate("03-14-2026", 0));
            }),
            ErrTypeMismatch);
}


constexpr int RecordCount = 1000;

class SweepUsersFile : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    fs::path users = Root / "TRIBBS" / "MWORK" / "USERS.DAT";
    fs::create_directories(users.parent_path());
    // Expired, current and exempt users in turn, with the expiry texts of both shapes.
    const char* expiries[] = {"01/01/00", "12/31/99", "1/5/00  ", "01/01/00"};
    const std::int16_t levels[] = {10, 10, 10, 200};
    std::string bytes;
    for (int record = 0; record < RecordCount; ++record) {
      std::string user(UserRecordSize, '\xa5');
      user.replace(ExpiryTextOffset, ExpiryTextWidth, expiries[record % 4]);
      user[SecurityLevelOffset] = static_cast<char>(levels[record % 4]);
      user[SecurityLevelOffset + 1] = 0;
      bytes += user;
    }
    WriteBytes(users, bytes);
    Config = ConfigWith(0, true, true);
    Config.BbsDirectory = (Root / "TRIBBS").string() + "\\";
  }
  SweepConfig Config;
};

TEST_F(SweepUsersFile, NoRecordAllocatesOnAStreamOrATerminal) {
  for (ConsoleOutput output : {ConsoleOutput::Stream, ConsoleOutput::Terminal}) {
    ASSERT_EQ(OpenUserFile(Config), RecordCount);
    SetUpConsole(output, StandardRows, StandardColumns, StandardRows, StandardColumns);
    CapturedOutput captured(true);
    CapturedOutput::Bytes.reserve(1 << 22);
    DrawProgressFrame();
    SweepCounters counters;
    long before = AllocationCount();
    SweepUsers(RecordCount, Config, 99 * 365, counters);
    EXPECT_EQ(AllocationCount() - before, 0) << static_cast<int>(output);
    EXPECT_EQ(counters.CheckedCount, RecordCount);
    EXPECT_EQ(counters.LockedCount, RecordCount / 2);
    EXPECT_EQ(counters.DeletedCount, RecordCount / 2);
    CloseChannel(UserFileChannel, {0, 0});
  }
}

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
