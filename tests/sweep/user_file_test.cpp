// The user file with real files in a temporary directory: opening, record counts, the field
// transfers and the partial write.
#include "sweep/user_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/channels.h"
#include "sweep/config.h"
#include "sweep/file_openings.h"
#include "tests/support.h"

namespace {

// Each test starts with the MWORK directory in place and no USERS.DAT, so it decides for itself
// whether the file is missing, a link, a directory or real bytes. Most tests then open it through
// Config and check the outcome both through the channel and on the disk.
class UserFile : public ScratchDirectoryTest {
 protected:
  // The base SetUp runs first because the paths below are built from Root.
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    Users = Root / "TRIBBS" / "MWORK" / "USERS.DAT";
    fs::create_directories(Users.parent_path());
    Config.BbsDirectory = (Root / "TRIBBS").string() + "\\";
  }
  // Replaces the whole file, opens it for writing and returns its record count. The channel stays
  // open, so a test that calls this in a loop closes it before the next round.
  std::int64_t Open(const std::string& bytes) {
    WriteBytes(Users, bytes);
    return OpenUserFile(Config);
  }

  fs::path Users;
  SweepConfig Config;
};

// The count is the length divided by 256, rounded down: 511 bytes give 1 record, and the 17 spare
// bytes after 65537 records add none.
TEST_F(UserFile, CountsWholeRecordsOnly) {
  struct Case {
    std::uintmax_t Length;
    std::int64_t Count;
  };
  // Past 32,767 and 65,535 records a 16-bit count would go negative or wrap to a few records.
  const Case cases[] = {{0, 0},
                        {255, 0},
                        {256, 1},
                        {511, 1},
                        {512, 2},
                        {32768 * 256, 32768},
                        {65536 * 256, 65536},
                        {65537 * 256 + 17, 65537}};
  for (const Case& c : cases) {
    WriteBytes(Users, "");
    // Growing the empty file by its length alone reaches 16 MB without building the bytes in
    // memory.
    fs::resize_file(Users, c.Length);
    EXPECT_EQ(OpenUserFile(Config), c.Count) << c.Length;
    CloseChannel(UserFileChannel, {0, 0});
  }
}

TEST_F(UserFile, EmptyDirectoryMeansMworkAtTheRoot) {
  // Opening creates a missing file wherever its directory exists, so with a real /MWORK the
  // expected error would not come and a file could be left there.
  if (fs::exists("/MWORK")) GTEST_SKIP() << "a real /MWORK exists";
  Config.BbsDirectory = CompletedDirectory("");
  EXPECT_EQ(ErrorOf([&] { OpenUserFile(Config); }), ErrPathNotFound);
}

TEST_F(UserFile, MissingFileIsCreatedEmptyWhenItsDirectoryExists) {
  EXPECT_EQ(OpenUserFile(Config), 0);
  EXPECT_TRUE(IsChannelOpen(UserFileChannel));
  CloseChannel(UserFileChannel, {0, 0});
  ASSERT_TRUE(fs::is_regular_file(Users));
  EXPECT_EQ(fs::file_size(Users), 0u);
}

TEST_F(UserFile, DanglingLinkHasItsTargetCreatedWhenTheTargetsDirectoryExists) {
  fs::create_directory(Root / "DATA");
  const fs::path mwork = Users.parent_path();
  // A relative target counts from the directory of the link that holds it, not from the working
  // directory: "../USERS.NEW" in MWORK lands in TRIBBS, and "DATA/U.DAT" in LINK2 lands under
  // Root. The last two cases create nothing and expect an error.
  const DanglingLinkCase cases[] = {
      {"relative target", {{Users, "../USERS.NEW"}}, Root / "TRIBBS" / "USERS.NEW", 0},
      {"absolute target", {{Users, Root / "DATA" / "U.DAT"}}, Root / "DATA" / "U.DAT", 0},
      {"chain of links",
       {{Users, "LINK1"}, {mwork / "LINK1", Root / "LINK2"}, {Root / "LINK2", "DATA/U.DAT"}},
       Root / "DATA" / "U.DAT",
       0},
      {"target's directory missing", {{Users, Root / "NODIR" / "U.DAT"}}, {}, ErrPathNotFound},
      {"loop", {{Users, "LINK1"}, {mwork / "LINK1", "USERS.DAT"}}, {}, ErrPathFileAccess},
  };
  for (const DanglingLinkCase& c : cases) {
    RunDanglingLinkCase(
        c, Root, [&] { EXPECT_EQ(OpenUserFile(Config), 0); },
        [&](const fs::path& created) {
          EXPECT_TRUE(fs::is_regular_file(created)) << c.What;
          EXPECT_EQ(fs::file_size(created), 0u) << c.What;
        });
    // A failed opening must leave the channel closed, and a successful one leaves it open for the
    // close below.
    EXPECT_EQ(IsChannelOpen(UserFileChannel), c.Error == 0) << c.What;
    CloseChannel(UserFileChannel, {0, 0});
  }
}

TEST_F(UserFile, MissingDirectoryIsPathNotFoundAndCreatesNothing) {
  fs::remove_all(Root / "TRIBBS" / "MWORK");
  EXPECT_EQ(ErrorOf([&] { OpenUserFile(Config); }), ErrPathNotFound);
  EXPECT_FALSE(fs::exists(Root / "TRIBBS" / "MWORK"));
  // The first check lacks only the last directory, the second its parent as well; both give the
  // same error.
  fs::remove_all(Root / "TRIBBS");
  EXPECT_EQ(ErrorOf([&] { OpenUserFile(Config); }), ErrPathNotFound);
  EXPECT_FALSE(IsChannelOpen(UserFileChannel));
}

TEST_F(UserFile, DirectoryNamedUsersDatIsRefused) {
  fs::create_directory(Users);
  EXPECT_EQ(ErrorOf([&] { OpenUserFile(Config); }), ErrPathFileAccess);
  EXPECT_EQ(ErrorOf([&] { OpenUserFileReadOnly(Config); }), ErrPathFileAccess);
}

TEST_F(UserFile, BuiltInDeviceNamesAreNoUserFile) {
  // The names match in either case, and text after the colon, as in "Cons:x", does not change the
  // result. PIPE: has an error of its own.
  const std::pair<const char*, int> cases[] = {
      {"KYBD:", ErrBadFileMode},       {"scrn:", ErrBadFileMode},
      {"Cons:x", ErrBadFileMode},      {"LPT1:", ErrBadFileMode},
      {"lpt2:", ErrBadFileMode},       {"LPT3:", ErrBadFileMode},
      {"COM1:", ErrBadFileMode},       {"com2:9600,N,8,1", ErrBadFileMode},
      {"PIPE:", ErrDeviceUnavailable}, {"pipe:", ErrDeviceUnavailable}};
  for (const auto& [directory, error] : cases) {
    Config.BbsDirectory = CompletedDirectory(directory);
    EXPECT_EQ(ErrorOf([&] { OpenUserFile(Config); }), error) << directory;
    Config.BbsDirectory = CompletedDirectory(directory);
    EXPECT_EQ(ErrorOf([&] { OpenUserFileReadOnly(Config); }), error) << directory;
  }
}

// A missing file counts as 0 records, whether the name is absent or is a link to nothing, while a
// missing directory is still an error.
TEST_F(UserFile, ReadOnlyOpeningNeverCreates) {
  EXPECT_EQ(OpenUserFileReadOnly(Config), 0);
  EXPECT_FALSE(fs::exists(Users));
  fs::create_symlink("../U.DAT", Users);
  EXPECT_EQ(OpenUserFileReadOnly(Config), 0);
  EXPECT_FALSE(fs::exists(Root / "TRIBBS" / "U.DAT"));
  // This removes the link itself, as its target never came to exist.
  fs::remove(Users);
  fs::remove_all(Users.parent_path());
  EXPECT_EQ(ErrorOf([&] { OpenUserFileReadOnly(Config); }), ErrPathNotFound);
}

TEST_F(UserFile, ReadOnlyOpeningReadsAndRefusesWrites) {
  // The filler is neither zero nor a plausible level, so a read at a wrong offset shows up in the
  // result.
  std::string record(256, '\xa5');
  record[133] = 7;
  record[134] = 0;
  WriteBytes(Users, record);
  EXPECT_EQ(OpenUserFileReadOnly(Config), 1);
  EXPECT_EQ(ReadSecurityLevel(0), 7);
  EXPECT_EQ(ErrorOf([] { WriteLockWord(0, 1); }), ErrPathFileAccess);
  EXPECT_EQ(ReadBytes(Users), record);
}

TEST_F(UserFile, SecurityLevelIsSignedLittleEndian) {
  // Strings holding a zero byte need their length given, or they would end at that byte. The low
  // byte comes first: 00 80 is 0x8000, which is -32768 as a signed word.
  const std::pair<std::string, std::int16_t> cases[] = {
      {std::string("\x10\x00", 2), 16}, {"\xff\xff", -1}, {std::string("\x00\x80", 2), -32768}};
  for (const auto& [bytes, level] : cases) {
    std::string record(256, '\xa5');
    record.replace(133, 2, bytes);
    Open(record);
    EXPECT_EQ(ReadSecurityLevel(0), level);
    CloseChannel(UserFileChannel, {0, 0});
  }
}

TEST_F(UserFile, ExpiryTextKeepsTheFirstEightOfFifteenBytes) {
  std::string record(256, '\xa5');
  record.replace(109, 15, "03/14/96ABCDEFG");
  Open(record + record);
  char bytes[ExpiryReadWidth];
  EXPECT_EQ(ReadExpiryField(256, bytes), "03/14/96");
}

TEST_F(UserFile, OneReadGivesTheFourFieldsOfARecord) {
  std::string record(256, '\xa5');
  record.replace(109, 15, "03/14/96ABCDEFG");
  record.replace(133, 2, std::string("\x00\x80", 2));
  record.replace(147, 4, std::string("\xfe\xff\x01\x00", 4));
  // The zeros in the first record make a read that ignores the offset 256 fail the checks. In the
  // second, bytes 147 and 148 are the lock word, FE FF or -2, and 149 and 150 the delete word, 01
  // 00 or 1.
  Open(std::string(256, '\0') + record);
  char bytes[UserFieldsWidth];
  UserFields fields = ReadUserFields(256, bytes);
  EXPECT_EQ(fields.ExpiryText, "03/14/96");
  EXPECT_EQ(fields.SecurityLevel, -32768);
  EXPECT_EQ(fields.LockWord, -2);
  EXPECT_EQ(fields.DeleteWord, 1);
}

TEST_F(UserFile, TheLevelsReadWidenedTakesBothWordsWithIt) {
  std::string record(256, '\xa5');
  record.replace(133, 2, std::string("\x00\x80", 2));
  record.replace(147, 4, std::string("\xfe\xff\x01\x00", 4));
  Open(std::string(256, '\0') + record);
  LevelAndWords read = ReadLevelAndWords(256);
  EXPECT_EQ(read.SecurityLevel, -32768);
  EXPECT_EQ(read.LockWord, -2);
  EXPECT_EQ(read.DeleteWord, 1);
}

// A named function gives the read the local buffer it needs and still fits the table of cases
// below.
void ReadSecondExpiry() {
  char bytes[ExpiryReadWidth];
  ReadExpiryField(256, bytes);
}

void ReadSecondFields() {
  char bytes[UserFieldsWidth];
  ReadUserFields(256, bytes);
}

TEST_F(UserFile, AFileCutShortUnderTheRunIsInputPastTheEnd) {
  Open(std::string(512, '\x01'));
  struct Case {
    std::uintmax_t Length;  // the second record shortened by someone else
    std::function<void()> Read;
  };
  // Each length cuts into the field being read: 256 + 134 leaves one byte of the level at 133, 256
  // + 150 one byte of the delete word at 149, and 256 + 112 three bytes of the expiry text at 109.
  // The last leaves nothing of the record.
  const Case cases[] = {{256 + 134, [] { ReadSecurityLevel(256); }},
                        {256 + 150, [] { ReadLevelAndWords(256); }},
                        {256 + 112, ReadSecondExpiry},
                        {256 + 150, ReadSecondFields},
                        {256, ReadSecondFields}};
  for (const Case& c : cases) {
    fs::resize_file(Users, c.Length);
    EXPECT_EQ(ErrorOf(c.Read), ErrInputPastEnd) << c.Length;
    // The failed read must not lengthen the file again.
    EXPECT_EQ(fs::file_size(Users), c.Length);
  }
}

TEST_F(UserFile, FlagWritesChangeTheirTwoBytesAndNothingElse) {
  std::string original;
  // The pattern puts 8 and 15 at bytes 147 and 148 of each record and 22 and 29 at 149 and 150, so
  // even a written 0 is a visible change. The last 100 bytes are a partial record that must
  // survive too.
  for (int i = 0; i < 3 * 256 + 100; ++i) original.push_back(static_cast<char>(i * 7 + 3));
  Open(original);
  WriteLockWord(256, 1);
  std::string expected = original;
  // 403 is 256 + 147, the low byte of the second record's lock word; its delete word starts at
  // 405.
  expected[403] = 1;
  expected[404] = 0;
  EXPECT_EQ(ReadBytes(Users), expected);
  WriteDeleteWord(256, 0);
  expected[405] = 0;
  expected[406] = 0;
  EXPECT_EQ(ReadBytes(Users), expected);
  WriteLockWord(512, -2);
  expected[512 + 147] = '\xfe';
  expected[512 + 148] = '\xff';
  EXPECT_EQ(ReadBytes(Users), expected);
  char bytes[UserFieldsWidth];
  EXPECT_EQ(ReadUserFields(512, bytes).LockWord, -2);
  EXPECT_EQ(ReadUserFields(256, bytes).DeleteWord, 0);
}

TEST_F(UserFile, PartialFlagWriteIsDiskFullWithTheFileClosed) {
  Open(std::string(512, '\0'));
  // A file size limit one byte into the lock word lets the system take only one of its bytes.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limit = saved;
  // The lock word fills offsets 403 and 404, and a limit of 404 admits only the first. Only the
  // soft limit is lowered, so the saved one can be put back.
  limit.rlim_cur = 256 + 148;
  // The default action of SIGXFSZ ends the process; ignored, the write past the limit returns an
  // error instead.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The error is kept and checked only after the limit is restored, since the limit binds every
  // file the test process writes.
  int error = ErrorOf([] { WriteLockWord(256, 1); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(error, ErrDiskFull);
  EXPECT_FALSE(IsChannelOpen(UserFileChannel));
  EXPECT_EQ(fs::file_size(Users), 512u);
}

}  // namespace
