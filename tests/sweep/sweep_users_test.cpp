// The sweep over a real user file: no heap allocation per record, on a stream or a terminal.
#include "sweep/sweep_users.h"

#include <gtest/gtest.h>

#include <string>

#include "sweep/screen.h"
#include "sweep/user_file.h"
#include "tests/allocation_count.h"
#include "tests/support.h"

namespace {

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
    Config.BbsDirectory = (Root / "TRIBBS").string();
    Config.MaxSweepLevel = 10;
    Config.LockMode = "X";
    Config.DeleteMode = "X";
  }
  void TearDown() override {
    Console.CapturedBytes = nullptr;
    ScratchDirectoryTest::TearDown();
  }

  SweepConfig Config;
};

TEST_F(SweepUsersFile, NoRecordAllocatesOnAStreamOrATerminal) {
  for (ConsoleOutput output : {ConsoleOutput::Stream, ConsoleOutput::Terminal}) {
    ASSERT_EQ(OpenUserFile(Config), RecordCount);
    SetUpConsole(output, StandardRows, StandardColumns, StandardRows, StandardColumns);
    std::string bytes;
    bytes.reserve(1 << 22);
    Console.CapturedBytes = &bytes;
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
