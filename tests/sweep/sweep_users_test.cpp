// The one rule that decides a record (examined by its level, expired by its date and grace days,
// the words written by the modes), and the sweep over a real user file with no heap allocation
// per record, on a stream or a terminal.
#include "sweep/sweep_users.h"

#include <gtest/gtest.h>

#include "sweep/calendar.h"
#include "sweep/file_openings.h"
#include "sweep/screen.h"
#include "sweep/user_file.h"
#include "tests/allocation_count.h"
#include "tests/sweep/users_file.h"
#include "tests/support.h"

namespace {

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

}  // namespace
