// The naming step against real temporary directories: device names, drive forms, the character,
// dot and length checks, and the letter-case look-up of each component.
#include "runtime/paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

constexpr Location Here{0x2300, 0x0001};

// The error number a name fails with, 0 when it resolves.
int FailureOf(const std::string& name) {
  return ErrorOf([&] { ResolvePath(name, Here); });
}

std::string HostPathOf(const std::string& name) {
  ResolvedName resolved = ResolvePath(name, Here);
  EXPECT_EQ(resolved.Device, BuiltInDevice::None) << name;
  return resolved.HostPath;
}

// The DOS spelling of a host path: a drive, and backslashes for separators.
std::string DosSpelling(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return "C:" + path;
}

// A short temporary directory, made the current directory while the test runs.
class PathsTest : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    EnterRoot();
  }
  void MakeDirectory(const std::string& relative) { fs::create_directories(Root / relative); }
  void MakeFile(const std::string& relative) { std::ofstream(Root / relative) << "x"; }
  std::string RootText() const { return Root.string(); }
};

TEST_F(PathsTest, ComponentsTakeTheSpellingOfTheirDirectory) {
  MakeDirectory("TriBBS/mwork");
  MakeFile("TriBBS/mwork/Users.dat");
  MakeDirectory("Data");
  MakeDirectory("DATA");
  MakeDirectory("data");
  MakeDirectory("mWork");
  MakeDirectory("Mwork");
  struct Row {
    std::string Name;
    std::string Expected;  // below the temporary directory
  };
  const std::vector<Row> rows = {
      {"TRIBBS\\MWORK\\USERS.DAT", "/TriBBS/mwork/Users.dat"},
      {"tribbs/mwork/users.dat", "/TriBBS/mwork/Users.dat"},
      {"TriBBS/MWORK\\users.DAT", "/TriBBS/mwork/Users.dat"},
      {"data", "/data"},          // spelled exactly so
      {"Data", "/Data"},
      {"DaTa", "/DATA"},          // first in byte order of DATA, Data, data
      {"MWORK", "/Mwork"},        // "M" sorts before "m"
      {"TRIBBS\\MWORK\\New.Log", "/TriBBS/mwork/New.Log"},
      {"Nope\\Deeper\\File.Txt", "/Nope/Deeper/File.Txt"},
      {"TRIBBS\\Nope\\tribbs", "/TriBBS/Nope/tribbs"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HostPathOf(row.Name), RootText() + row.Expected) << row.Name;
    EXPECT_EQ(HostPathOf(DosSpelling(RootText() + "/" + row.Name)), RootText() + row.Expected)
        << row.Name;
  }
}

TEST_F(PathsTest, DotsResolveAndShortNameRulesFallAway) {
  MakeDirectory("TRIBBS/MWORK");
  const std::string base = Root.filename().string();
  struct Row {
    std::string Name;
    std::string Expected;
  };
  const std::vector<Row> rows = {
      {"TRIBBS\\.\\MWORK\\..\\MWORK\\USERS.DAT", "/TRIBBS/MWORK/USERS.DAT"},
      {".\\TRIBBS\\", "/TRIBBS/"},  // a name that ends in a separator names a directory
      {"TRIBBS/MWORK/", "/TRIBBS/MWORK/"},
      {"NEWDIR\\", "/NEWDIR/"},
      {"TRIBBS\\..\\", "/"},
      {"TRIBBS\\\\MWORK", "/TRIBBS/MWORK"},
      {"..\\" + base + "\\TRIBBS", "/TRIBBS"},
      {".profile", "/.profile"},
      {"...", "/..."},
      {"a.b.c.d", "/a.b.c.d"},
      {"..x\\.y.", "/..x/.y."},
      {"LONGFILENAME.TEXT", "/LONGFILENAME.TEXT"},
      {"LPT1", "/LPT1"},
      {"NUL", "/NUL"},
      {"con", "/con"},
      {"PRN", "/PRN"},
      {"AUX", "/AUX"},
      {"LPT1.TXT", "/LPT1.TXT"},
      {"name with blanks~!@#$%^&()'`{}", "/name with blanks~!@#$%^&()'`{}"},
      {"\x7f\x80\xff", "/\x7f\x80\xff"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HostPathOf(row.Name), RootText() + row.Expected) << row.Name;
  }
}

TEST_F(PathsTest, DriveForms) {
  MakeDirectory("TRIBBS");
  EXPECT_EQ(HostPathOf("C:TRIBBS"), RootText() + "/TRIBBS");
  EXPECT_EQ(HostPathOf("z:tribbs"), RootText() + "/TRIBBS");
  EXPECT_EQ(HostPathOf("C:"), RootText());
  EXPECT_EQ(HostPathOf(""), RootText());
  EXPECT_EQ(HostPathOf("C:\\"), "/");
  EXPECT_EQ(HostPathOf("\\"), "/");
  EXPECT_EQ(HostPathOf("C:\\TRIBBS"), "/TRIBBS");
  EXPECT_EQ(HostPathOf("C:\\TRIBBS\\"), "/TRIBBS/");
  EXPECT_EQ(HostPathOf("C:\\\\"), "/");
  EXPECT_EQ(HostPathOf("C:\\QS-NO-SUCH-TREE"), "/QS-NO-SUCH-TREE");
  EXPECT_EQ(HostPathOf("d:/QS-NO-SUCH-TREE\\X"), "/QS-NO-SUCH-TREE/X");
  EXPECT_EQ(HostPathOf("/QS-NO-SUCH-TREE"), "/QS-NO-SUCH-TREE");
  const std::vector<std::string> missing_drives = {"1:X", "1:\\X", "*:X",  "::X",
                                                   "\\:X", ".:",    std::string("\0:", 2), "\xc4:X"};
  for (const std::string& name : missing_drives) {
    EXPECT_EQ(FailureOf(name), ErrDeviceUnavailable) << name;
  }
}

TEST_F(PathsTest, EveryRefusedNameIsABadFileName) {
  std::vector<std::string> names = {
      "A*", "?",  "TRIBBS\\*.DAT", "USERS.DA?",        // wildcards
      "AB:C", "C:\\X:Y", "C::X", "KYBDX:", "LPT:",      // a colon other than the drive's
      "\\..", "C:\\..\\X", "C:\\A\\..\\..", "\\A\\.\\..\\..\\B",  // ".." above the root
  };
  for (char c : std::string("+,:;<=>[]|\"")) names.push_back(std::string("AB") + c + "C");
  for (int c = 0; c < 0x20; ++c) names.push_back(std::string("AB") + static_cast<char>(c) + "C");
  std::string climb;
  for (char c : RootText()) climb += c == '/' ? "..\\" : "";
  names.push_back(climb + "..\\X");
  for (const std::string& name : names) EXPECT_EQ(FailureOf(name), ErrBadFileName) << name;
  EXPECT_EQ(FailureOf(climb + "X"), 0);
}

TEST_F(PathsTest, FullPathLimitHoldsWhileThePathIsComposed) {
  const std::string prefix = RootText() + "/";
  const std::string at_limit = std::string(FullPathLimit - prefix.size(), 'A');
  const std::string over_limit = at_limit + "A";
  EXPECT_EQ(HostPathOf(at_limit), prefix + at_limit);
  EXPECT_EQ(FailureOf(over_limit), ErrBadFileName);
  EXPECT_EQ(HostPathOf(DosSpelling(prefix + at_limit)), prefix + at_limit);
  EXPECT_EQ(FailureOf(DosSpelling(prefix + over_limit)), ErrBadFileName);
  // The path is checked as it is composed: once beyond the limit, a later ".." does not help,
  // while a name that never passes it may be longer as written.
  EXPECT_EQ(FailureOf(std::string(FullPathLimit + 10, 'B') + "\\..\\C"), ErrBadFileName);
  EXPECT_EQ(FailureOf(over_limit + "\\..\\C"), ErrBadFileName);
  EXPECT_EQ(FailureOf(at_limit.substr(1) + "\\B\\..\\..\\C"), ErrBadFileName);
  EXPECT_EQ(HostPathOf(at_limit + "\\..\\C"), prefix + "C");
  EXPECT_EQ(HostPathOf(at_limit.substr(2) + "\\..\\" + at_limit), prefix + at_limit);
  EXPECT_EQ(HostPathOf(std::string(60, 'D') + "\\..\\" + std::string(60, 'E') + "\\..\\C"),
            prefix + "C");
  EXPECT_EQ(FailureOf(at_limit + "\\.\\..\\" + over_limit), ErrBadFileName);
  // The separator that ends the name of a directory counts too.
  EXPECT_EQ(HostPathOf(at_limit.substr(1) + "\\"), prefix + at_limit.substr(1) + "/");
  EXPECT_EQ(FailureOf(at_limit + "\\"), ErrBadFileName);
  // A relative name starts from the current directory, which counts from the start.
  MakeDirectory(over_limit);
  fs::current_path(Root / over_limit);
  EXPECT_EQ(FailureOf("..\\C"), ErrBadFileName);
  EXPECT_EQ(HostPathOf(DosSpelling(prefix + "C")), prefix + "C");
}

// What each device does is seen from outside, where a directory or a log names it; here, that
// each of the nine names is a device of its own in any letter case, and what follows its colon.
TEST_F(PathsTest, BuiltInDeviceNamesInAnyCase) {
  const std::vector<std::string> names = {"KYBD", "SCRN", "CONS", "LPT1", "LPT2",
                                          "LPT3", "COM1", "COM2", "PIPE"};
  std::set<BuiltInDevice> devices;
  for (const std::string& upper : names) {
    const BuiltInDevice device = BuiltInDeviceOf(upper + ":");
    EXPECT_NE(device, BuiltInDevice::None) << upper;
    devices.insert(device);
    std::string lower = upper;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string mixed = upper;
    mixed[1] = lower[1];
    mixed[3] = lower[3];
    for (const std::string& spelling : {upper, lower, mixed}) {
      EXPECT_EQ(BuiltInDeviceOf(spelling + ":"), device) << spelling;
      ResolvedName resolved = ResolvePath(spelling + ":9600,N,8,1*?|", Here);
      EXPECT_EQ(resolved.Device, device) << spelling;
      EXPECT_EQ(resolved.Options, "9600,N,8,1*?|") << spelling;
      EXPECT_EQ(ResolvePath(spelling + ":", Here).Options, "");
      EXPECT_EQ(BuiltInDeviceOf(spelling), BuiltInDevice::None) << spelling;
      EXPECT_EQ(HostPathOf(spelling), RootText() + "/" + spelling);
    }
  }
  EXPECT_EQ(devices.size(), names.size());
  for (const std::string name : {"", "COM", "COM1", "COM3:", "KYB:D", " COM1:", "CON:", "NUL:"}) {
    EXPECT_EQ(BuiltInDeviceOf(name), BuiltInDevice::None) << name;
  }
}

TEST_F(PathsTest, UnreadableCurrentDirectoryIsDeviceUnavailable) {
  MakeDirectory("gone");
  fs::current_path(Root / "gone");
  fs::remove(Root / "gone");
  EXPECT_EQ(FailureOf("X"), ErrDeviceUnavailable);
  EXPECT_EQ(FailureOf("C:X"), ErrDeviceUnavailable);
  EXPECT_EQ(FailureOf(""), ErrDeviceUnavailable);
  EXPECT_EQ(FailureOf("..\\X"), ErrDeviceUnavailable);
  EXPECT_EQ(HostPathOf(DosSpelling(RootText()) + "\\X"), RootText() + "/X");
  EXPECT_EQ(HostPathOf("/QS-NO-SUCH-TREE"), "/QS-NO-SUCH-TREE");
  EXPECT_EQ(ResolvePath("LPT1:", Here).Device, BuiltInDevice::Lpt1);
}

TEST_F(PathsTest, FindEntryIgnoringCaseInTheCurrentDirectory) {
  MakeFile("qalsweep.cfg");
  MakeFile("Sweep.Log");
  MakeFile("SWEEP.log");
  EXPECT_EQ(FindEntryIgnoringCase(".", "QALSWEEP.CFG"), "qalsweep.cfg");
  EXPECT_EQ(FindEntryIgnoringCase(".", "sweep.log"), "SWEEP.log");
  EXPECT_EQ(FindEntryIgnoringCase(".", "Sweep.Log"), "Sweep.Log");
  EXPECT_EQ(FindEntryIgnoringCase(".", "QALSWEEP.CF"), "QALSWEEP.CF");
  EXPECT_EQ(FindEntryIgnoringCase("no-such-directory", "QALSWEEP.CFG"), "QALSWEEP.CFG");
}

}  // namespace
