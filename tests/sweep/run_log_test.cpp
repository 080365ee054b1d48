// The run log with real files: the entry's bytes, appending, the end scan, the NO word, devices,
// the opening failures and the user file named as the log.
#include "sweep/run_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/channels.h"
#include "sweep/user_file.h"
#include "sweep/file_openings.h"
#include "tests/support.h"

namespace {

// The header ends in a blank before its line end, and that blank is part of the bytes compared.
const std::string Header = "************* 03-14-1996 * 02:30:05 ************* ";
const std::string Entry = Header +
                          "\r\n"
                          "Quellmark for TriBBS  v1.00\r\n"
                          "The notice\r\n"
                          " Expired Users Deleted   : 3\r\n"
                          " Expired Users Locked Out: 0\r\n";

// The arguments are fixed to give exactly Entry, so the tests vary just the path. The counts
// arrive with their leading blank, which is why the log reads ": 3".
void Append(const std::string& logPath) {
  AppendRunLog(logPath, Header, "Quellmark for TriBBS ", " v1.00", "The notice", " 3", " 0");
}

class RunLog : public ScratchDirectoryTest {
 protected:
  // The base set-up runs first because the log's path is built from Root.
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    Log = Root / "SWEEP.LOG";
  }

  fs::path Log;
};

TEST_F(RunLog, MissingLogIsCreatedWithOneEntryAndASecondRunAppends) {
  Append(Log.string());
  EXPECT_EQ(ReadBytes(Log), Entry);
  // Append has to leave the channel closed, or the second run could not open the log again.
  EXPECT_FALSE(IsChannelOpen(LogChannel));
  Append(Log.string());
  EXPECT_EQ(ReadBytes(Log), Entry + Entry);
}

// The scan covers the last 128 bytes and the entry is written from the first 0x1A found there. The
// entry is longer than 128 bytes, so it covers whatever followed the mark.
TEST_F(RunLog, EndScanWritesOverTheFirstMarkInTheLastBytes) {
  const std::string text(300, 'a');
  struct Case {
    const char* What;
    std::string Before;
    std::string After;
  };
  // Literals are split after \x1a because the letters a to f would otherwise be read as more
  // digits of the escape. With 127 bytes after it, the mark sits at offset 300 of 428 bytes, just
  // where the scan begins (428 - 128). With 128 bytes after it, the scan begins at 301, misses the
  // mark and the entry goes at the end.
  const Case cases[] = {
      {"empty file", "", Entry},
      {"no mark", text, text + Entry},
      {"mark as the last byte", text + "\x1a", text + Entry},
      {"mark and a few bytes",
       text + "\x1a"
              "bcd\r\n",
       text + Entry},
      {"first of two marks",
       text + "\x1a"
              "b\x1a"
              "c",
       text + Entry},
      {"mark 128 bytes before the end, the first one scanned",
       text + "\x1a" + std::string(127, 'b'), text + Entry},
      {"mark 129 bytes before the end", text + "\x1a" + std::string(128, 'b'),
       text + "\x1a" + std::string(128, 'b') + Entry},
      {"short file starting with a mark",
       "\x1a"
       "abc",
       Entry},
  };
  for (const Case& c : cases) {
    WriteBytes(Log, c.Before);
    Append(Log.string());
    EXPECT_EQ(ReadBytes(Log), c.After) << c.What;
  }
}

TEST_F(RunLog, DanglingLinkHasItsTargetCreatedWhenTheTargetsDirectoryExists) {
  fs::create_directory(Root / "LOGS");
  // A relative target counts from the link's own directory. A loop gives the path/file access
  // error, unlike a missing directory, which gives path not found.
  const DanglingLinkCase cases[] = {
      {"relative target", {{Log, "LOGS/NEW.LOG"}}, Root / "LOGS" / "NEW.LOG", 0},
      {"absolute target", {{Log, Root / "LOGS" / "NEW.LOG"}}, Root / "LOGS" / "NEW.LOG", 0},
      {"chain of links", {{Log, "LINK"}, {Root / "LINK", "LOGS/NEW.LOG"}},
       Root / "LOGS" / "NEW.LOG", 0},
      {"target's directory missing", {{Log, "NODIR/NEW.LOG"}}, {}, ErrPathNotFound},
      {"loop", {{Log, "LINK"}, {Root / "LINK", "SWEEP.LOG"}}, {}, ErrPathFileAccess},
  };
  for (const DanglingLinkCase& c : cases) {
    RunDanglingLinkCase(
        c, Root, [&] { Append(Log.string()); },
        [&](const fs::path& created) { EXPECT_EQ(ReadBytes(created), Entry) << c.What; });
  }
}

TEST_F(RunLog, NoInAnyLetterCaseOrAnEmptyPathWritesNothing) {
  // The names tried here are relative, so the test has to stand in Root for a file called NO to
  // show up in the check below.
  EnterRoot();
  for (const char* path : {"NO", "No", "nO", "no", ""}) {
    Append(path);
    EXPECT_FALSE(IsChannelOpen(LogChannel));
  }
  // This check comes before the next loop, which does create files.
  EXPECT_TRUE(fs::is_empty(Root));
  // Names that merely begin like NO are ordinary files: the whole word has to match.
  for (const char* path : {"NONE", "N"}) {
    Append(path);
    EXPECT_EQ(ReadBytes(Root / path), Entry) << path;
  }
}

TEST_F(RunLog, CharacterDevices) {
  Append("/dev/null");
  EXPECT_FALSE(IsChannelOpen(LogChannel));
  // /dev/full opens normally but refuses each write for want of space, so the error comes from
  // writing and not from opening.
  EXPECT_EQ(ErrorOf([] { Append("/dev/full"); }), ErrDeviceIo);
}

TEST_F(RunLog, TerminalTakesTheLinesRawAndGetsItsSettingsBack) {
  // A pseudo-terminal stands in for a real one: the log is written to the slave side and the
  // master side shows the bytes that came through.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string slave = ::ptsname(master);
  int keeper = ::open(slave.c_str(), O_RDWR | O_NOCTTY);  // holds the settings between openings
  ASSERT_GE(keeper, 0);
  struct termios before;
  ASSERT_EQ(::tcgetattr(keeper, &before), 0);
  // Output processing has to be on beforehand, otherwise raw output and restored settings would
  // prove nothing.
  ASSERT_TRUE(before.c_oflag & OPOST);
  Append(slave);
  std::string got(Entry.size() + 16, '\0');
  std::size_t total = 0;
  // The master may hand over the entry in several pieces, so reading goes on until its full length
  // has arrived.
  while (total < Entry.size()) {
    ssize_t n = ReadWithin(master, got.data() + total, got.size() - total);
    ASSERT_GT(n, 0) << std::strerror(errno) << " after " << total << " bytes";
    total += static_cast<std::size_t>(n);
  }
  // With output processing left on, a line feed could gain a carriage return of its own and the
  // text would no longer match.
  EXPECT_EQ(got.substr(0, total), Entry);
  struct termios after;
  ASSERT_EQ(::tcgetattr(keeper, &after), 0);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  ::close(keeper);
  ::close(master);
}

TEST_F(RunLog, OpeningFailures) {
  fs::create_directory(Root / "DIR");
  struct Case {
    std::string Path;
    int Error;
  };
  // Device names are recognised in either letter case. The COM1 and COM2 entries each have one
  // setting out of order, such as a speed of 9601 or a parity without its neighbours, and fail as
  // a bad name before a port matters.
  const Case cases[] = {
      {(Root / "MISSING" / "SWEEP.LOG").string(), ErrPathNotFound},
      {(Root / "DIR").string(), ErrPathFileAccess},
      // A path that ends in a separator names a directory, never a file to create.
      {(Root / "DIR").string() + "\\", ErrPathFileAccess},
      {(Root / "NEWDIR").string() + "\\", ErrPathNotFound},
      {(Root / "NEWDIR").string() + "/", ErrPathNotFound},
      {(Root / "FILE").string() + "\\", ErrPathNotFound},
      {"KYBD:", ErrBadFileMode},
      {"scrn:", ErrBadFileMode},
      {"CONS:", ErrBadFileMode},
      {"LPT1:", ErrBadFileMode},
      {"lpt2:", ErrBadFileMode},
      {"LPT3:x", ErrBadFileMode},
      {"PIPE:", ErrDeviceUnavailable},
      {"COM1:9601", ErrBadFileName},
      {"COM1:9600,X", ErrBadFileName},
      {"COM2:9600,N,9,1", ErrBadFileName},
      {"COM1:9600,N,8,3", ErrBadFileName},
      {"COM1:9600,N,8,1,RS", ErrBadFileName},
      {"COM1:fast", ErrBadFileName},
  };
  // This file must exist for the case where its name is followed by a separator, and its bytes
  // show that the refused opening did not touch it.
  WriteBytes(Root / "FILE", "kept");
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { Append(c.Path); }), c.Error) << c.Path;
    // Checked after each case, so a failed opening that leaves a directory or file behind is
    // caught at once.
    EXPECT_FALSE(fs::exists(Root / "MISSING"));
    EXPECT_FALSE(fs::exists(Root / "NEWDIR"));
  }
  EXPECT_TRUE(fs::is_empty(Root / "DIR"));
  EXPECT_EQ(ReadBytes(Root / "FILE"), "kept");
}

TEST_F(RunLog, UserFileNamedAsTheLogIsAlreadyOpen) {
  fs::path users = Root / "TRIBBS" / "MWORK" / "USERS.DAT";
  fs::create_directories(users.parent_path());
  const std::string records(512, '\x5a');
  WriteBytes(users, records);
  fs::create_symlink(users, Root / "LINK.LOG");
  // A hard link has no target path to follow, so comparing names cannot find it; the check has to
  // recognise the file itself.
  fs::create_hard_link(users, Root / "HARD.LOG");
  SweepConfig config;
  config.BbsDirectory = (Root / "TRIBBS").string() + "\\";
  // The 512 bytes make two records of 256. The channel stays open through the loop, since that is
  // what the log's opening must collide with.
  ASSERT_EQ(OpenUserFile(config), 2);
  for (const fs::path& path : {users, Root / "TRIBBS" / "." / "MWORK" / "USERS.DAT",
                               Root / "TRIBBS" / "MWORK" / ".." / "MWORK" / "USERS.DAT",
                               Root / "LINK.LOG", Root / "HARD.LOG"}) {
    EXPECT_EQ(ErrorOf([&] { Append(path.string()); }), ErrFileAlreadyOpen) << path;
  }
  // The channel outlives the fixture, so it is closed here before the file is read back unchanged.
  CloseChannel(UserFileChannel, {0, 0});
  EXPECT_EQ(ReadBytes(users), records);
}

}  // namespace
