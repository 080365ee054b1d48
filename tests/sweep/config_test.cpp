// The configuration reader: the nine items of a real file in a temporary directory, their
// failures and locations, the completed directory and the mode words.
#include "sweep/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "host/channels.h"
#include "runtime/errors.h"
#include "sweep/file_openings.h"
#include "tests/support.h"

namespace {

using namespace std::string_literals;

// Checks the configuration reader from the bottom up: the number scan on bare text, then text,
// number and integer items taken through an ItemReader, then the mode words and the whole
// nine-item file. Most tests are tables run through one loop, with SCOPED_TRACE naming the failing
// row. Failures are compared by error number through ErrorOf, where 0 means the step returned. The
// whole-file tests write the file into a scratch directory made current; a reading that fails
// partway leaves ConfigChannel open, so it has to be closed before the next row.
constexpr Location Here{0x1200, 0x00FF};

TEST(ModeWordIsOn, ModeWords) {
  struct Row {
    Text Delete, Lock;
    bool DeleteOn, LockOn;
  };
  for (const Row& row : std::vector<Row>{
           {"YES", "YES", true, true},     {"yes", "y", true, true},
           {"Y", "yEs", true, true},       {"del", "lock", true, true},
           {"DeL", "LoCk", true, true},    {"LOCK", "DEL", false, false},
           {"X", "X", true, true},         {"x", "x", false, false},
           {"NO", "no", false, false},     {"", "", false, false},
           {" YES", "YES ", false, false}, {"YES\0"s, "Y\t", false, false},
           {"DELETE", "LOCKED", false, false},
       }) {
    SCOPED_TRACE(ShownBytes(row.Delete) + " / " + ShownBytes(row.Lock));
    EXPECT_EQ(ModeWordIsOn(row.Delete, "DEL"), row.DeleteOn);
    EXPECT_EQ(ModeWordIsOn(row.Lock, "LOCK"), row.LockOn);
  }
}

// Only a backslash counts as the ending, so a path ending in a forward slash still gets one, and
// an empty directory becomes a single backslash.
TEST(CompletedDirectory, EndsInOneBackslash) {
  EXPECT_EQ(CompletedDirectory("C:\\TRIBBS"), "C:\\TRIBBS\\");
  EXPECT_EQ(CompletedDirectory("C:\\TRIBBS\\"), "C:\\TRIBBS\\");
  EXPECT_EQ(CompletedDirectory(""), "\\");
  EXPECT_EQ(CompletedDirectory("C:/TRIBBS/"), "C:/TRIBBS/\\");
}

// ReadSweepConfig in a temporary current directory holding a real QALSWEEP.CFG. A failed reading
// leaves channel 1 to the failure path, which the fixture's closing of every channel stands in for.
class ConfigFile : public ScratchDirectoryTest {
 protected:
  // The base SetUp has to come first, because it creates the directory that EnterRoot then makes
  // current.
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    EnterRoot();
  }
  static void Write(const Text& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it. Opening it also empties what an earlier row wrote.
    std::ofstream(ConfigFileName, std::ios::binary) << bytes;
  }
  // The error number of reading the file, and the configuration read when there is none.
  static int Read(const Text& bytes, SweepConfig& config) {
    Write(bytes);
    // The assignment happens only when the reading returns, so after a failure the caller's config
    // is as it was.
    return ErrorOf([&] { config = ReadSweepConfig(); });
  }
};

Text Lines(const std::vector<Text>& lines) {
  Text bytes;
  for (const Text& line : lines) bytes += line + "\r\n";
  return bytes;
}

// Items 4 to 9 fill the configuration in this order: directory, sweep level, grace days, delete
// word, lock word, log path. The first three must be present and readable but show up in no field.
const Text ExampleFile = Lines({"any text", "any text", "1", "C:\\TRIBBS", "10", "30", "NO", "YES",
                                "C:\\TRIBBS\\SWEEP.LOG"});

void ExpectConfig(const SweepConfig& config, const SweepConfig& expected) {
  EXPECT_EQ(config.BbsDirectory, expected.BbsDirectory);
  EXPECT_EQ(config.MaxSweepLevel, expected.MaxSweepLevel);
  EXPECT_EQ(config.GraceDays, expected.GraceDays);
  EXPECT_EQ(config.DeleteMode, expected.DeleteMode);
  EXPECT_EQ(config.LockMode, expected.LockMode);
  EXPECT_EQ(config.LogPath, expected.LogPath);
}

TEST_F(ConfigFile, NineItemsFallInPlace) {
  struct Row {
    const char* What;
    Text Bytes;
    SweepConfig Expected;
  };
  const SweepConfig example{"C:\\TRIBBS\\", 10, 30, false, true, "C:\\TRIBBS\\SWEEP.LOG"};
  // An extra separator shifts every later item. With the unquoted C:\TRI,BBS the directory is
  // C:\TRI, BBS scans as level 0, 10 becomes the grace days, 30 and NO the mode words and YES the
  // log path. The row with 511 letters puts the CR at offset 511 and the LF at 512.
  for (const Row& row : std::vector<Row>{
           {"the example", ExampleFile, example},
           {"one line", "a,b,1,C:\\TRIBBS,10,30,NO,YES,C:\\TRIBBS\\SWEEP.LOG\r\n", example},
           {"no line end after item 9", ExampleFile.substr(0, ExampleFile.size() - 2), example},
           {"Ctrl-Z after the last line", ExampleFile + "\x1a", example},
           {"later lines ignored", ExampleFile + "more\r\n1E999%\r\n", example},
           {"text after item 9 on its line ignored",
            ExampleFile.substr(0, ExampleFile.size() - 2) + ",more\r\n", example},
           {"CR and LF in separate blocks", Lines({Text(511, 'a'), "b", "1", "C:\\TRIBBS", "10",
                                                   "30", "NO", "YES", "C:\\TRIBBS\\SWEEP.LOG"}),
            example},
           {"comma in unquoted directory",
            Lines({"a", "b", "1", "C:\\TRI,BBS", "10", "30", "NO", "YES", "LOG"}),
            {"C:\\TRI\\", 0, 10, false, false, "YES"}},
           {"comma in quoted directory",
            Lines({"a", "b", "1", "\"C:\\TRI,BBS\"", "10", "30", "NO", "YES", "LOG"}),
            {"C:\\TRI,BBS\\", 10, 30, false, true, "LOG"}},
           {"word after grace days",
            Lines({"a", "b", "1", "C:\\TRIBBS", "10", "30 YES", "NO", "YES", "LOG"}),
            {"C:\\TRIBBS\\", 10, 30, true, false, "YES"}},
           {"empty lines", Lines({"", "", "", "", "", "", "", "", ""}),
            {"\\", 0, 0, false, false, ""}},
           {"eight lines and an empty one",
            Lines({"a", "b", "1", "C:\\TRIBBS", "10", "30", "NO", "YES"}) + "\r\n",
            {"C:\\TRIBBS\\", 10, 30, false, true, ""}},
           {"quoted numbers and fractions",
            Lines({"a", "b", "\"1\"", "D", "\"10\"", "-0.5", "\" YES\"", "x", "no"}),
            {"D\\", 0, -0.5f, false, false, "no"}},
       }) {
    SCOPED_TRACE(row.What);
    SweepConfig config;
    ASSERT_EQ(Read(row.Bytes, config), 0);
    ExpectConfig(config, row.Expected);
    // A complete reading closes its channel itself, unlike the failing ones in the next test.
    EXPECT_FALSE(IsChannelOpen(ConfigChannel));
  }
}

// The lines' ends are looked for in the data alone, which ends at the first Ctrl-Z.
TEST_F(ConfigFile, LineFeedsAloneAreToldBeforeTheEndOfData) {
  const Text linuxFile = "a\nb\n1\nC:\\TRIBBS\n10\n30\nNO\nYES\nLOG\n";
  struct Row {
    const char* What;
    Text Bytes;
    bool LineFeedsOnly;
  };
  for (const Row& row : std::vector<Row>{
           {"LF lines", linuxFile, true},
           {"CR LF lines", ExampleFile, false},
           {"LF lines, then Ctrl-Z and a CR", linuxFile + "\x1a\r\n", true},
           {"Ctrl-Z before LF lines", "\x1a" + linuxFile, false},
           {"no line end", "a", false},
       }) {
    SCOPED_TRACE(row.What);
    Write(row.Bytes);
    EXPECT_EQ(ConfigLinesEndInLineFeedsOnly(), row.LineFeedsOnly);
  }
}

TEST_F(ConfigFile, FailuresOfTheItems) {
  struct Row {
    const char* What;
    Text Bytes;
    int Error;
  };
  // The 20 bytes before the Ctrl-Z are exactly the first two lines, so item 3 meets the end. With
  // LF-only lines the whole file is one item, and item 2 finds nothing left.
  for (const Row& row : std::vector<Row>{
           {"empty file", "", 62},
           {"eight lines", Lines({"a", "b", "1", "C:\\TRIBBS", "10", "30", "NO", "YES"}), 62},
           {"Ctrl-Z in the middle", ExampleFile.substr(0, 20) + "\x1a" + ExampleFile, 62},
           {"LF-only lines", "a\nb\n1\nC:\\TRIBBS\n10\n30\nNO\nYES\nLOG\n", 62},
           {"item 5 too large", Lines({"a", "b", "1", "D", "32768", "30", "NO", "YES", "L"}), 6},
           {"item 5 too small", Lines({"a", "b", "1", "D", "-32769", "30", "NO", "YES", "L"}), 6},
           {"item 6 beyond single", Lines({"a", "b", "1", "D", "1", "1E39", "NO", "YES", "L"}), 6},
           {"item 3 beyond double", Lines({"a", "b", "1D400", "D", "1", "1", "NO", "YES", "L"}), 6},
           {"type mark on item 3", Lines({"a", "b", "1.5%", "D", "1", "1", "NO", "YES", "L"}), 13},
       }) {
    SCOPED_TRACE(row.What);
    SweepConfig config;
    EXPECT_EQ(Read(row.Bytes, config), row.Error);
    // Still open: the failure path closes every channel.
    EXPECT_TRUE(IsChannelOpen(ConfigChannel));
    // The fixture closes channels only when the test ends, so each row must free the channel for
    // the next.
    CloseChannel(ConfigChannel, Here);
  }
}

// A file of k items makes the reading fail at item k + 1. The item text is 1 because it is valid
// as text, number and integer alike, so running out of data is the only failure.
TEST_F(ConfigFile, EachItemFailsAtItsOwnLocation) {
  std::vector<std::string> locations;
  for (int items = 0; items < 9; ++items) {
    Text bytes;
    for (int item = 0; item < items; ++item) bytes += "1\r\n";
    Write(bytes);
    try {
      ReadSweepConfig();
      ADD_FAILURE() << items;
    } catch (const RunFailure& failure) {
      EXPECT_EQ(failure.Number, 62);
      locations.push_back(LocationText(failure.Where));
    }
    CloseChannel(ConfigChannel, Here);
  }
  // std::unique drops only equal neighbours, so the sort is what lets it find a location used by
  // two items.
  std::sort(locations.begin(), locations.end());
  EXPECT_EQ(std::unique(locations.begin(), locations.end()), locations.end());
}

TEST_F(ConfigFile, OpeningAndReadingFailures) {
  SweepConfig config;
  // The scratch directory starts out empty, so this reading finds no file. The same name is then
  // made a directory, which must give a different error.
  EXPECT_EQ(ErrorOf([&] { config = ReadSweepConfig(); }), 53);
  EXPECT_FALSE(IsChannelOpen(ConfigChannel));
  fs::create_directory(ConfigFileName);
  EXPECT_EQ(ErrorOf([&] { config = ReadSweepConfig(); }), 75);
}

}  // namespace
