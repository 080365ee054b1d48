// A user file of a thousand records, expired, current and exempt users in turn, in a scratch
// directory, and the configuration that sweeps it: for the tests of the sweep and of the dry run
// over the same file.
#pragma once

#include <cstdint>
#include <string>

#include "sweep/types.h"
#include "sweep/user_file.h"
#include "tests/support.h"

inline SweepConfig ConfigWith(float graceDays, bool lockMode, bool deleteMode) {
  SweepConfig config;
  config.BbsDirectory = "C:\\TRIBBS\\";
  config.MaxSweepLevel = 10;
  config.GraceDays = graceDays;
  config.LockMode = lockMode;
  config.DeleteMode = deleteMode;
  return config;
}

inline constexpr int RecordCount = 1000;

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
