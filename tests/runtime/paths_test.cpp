// The naming step against real temporary directories: device names, drive forms, the character,
// dot and length checks, the letter-case look-up of each component, and drives mapped through a
// dosdevices directory.
#include "runtime/paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host_calls.h"
#include "tests/support.h"

namespace {

constexpr Location Here{0x2300, 0x0001};

// The error number a name fails with, 0 when it resolves; the look ahead tells the same.
int FailureOf(const std::string& name) {
  int failure = ErrorOf([&] { ResolvePath(name, Here); });
  ResolvedName resolved;
  EXPECT_EQ(ResolvePathIfValid(name, resolved), failure == 0) << name;
  return failure;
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

// A board under a DOS emulator: QALSWEEP.CFG in C:\TRIBBS, drive C: a link to the emulator's
// drive_c, drive D: a directory of the map itself, and a link that names nothing as drive F:.
class MappedDrivesTest : public PathsTest {
 protected:
  void SetUp() override {
    PathsTest::SetUp();
    MakeDirectory("home/bbs/.dosemu/drive_c/TriBBS/mwork");
    MakeDirectory("home/bbs/.dosemu/drive_c/TriBBS/DosDevices/d:/LOGS");
    fs::create_directory_symlink(Root / "home/bbs/.dosemu/drive_c", Board() / "DosDevices/c:");
    fs::create_directory_symlink(Root / "gone", Board() / "DosDevices/F:");
    fs::current_path(Board());
  }
  fs::path Board() const { return Root / "home/bbs/.dosemu/drive_c/TriBBS"; }
  std::string DriveC() const { return (Board() / "DosDevices/c:").string(); }
  std::string DriveD() const { return (Board() / "DosDevices/d:").string(); }
  std::string DosPathOf(const std::string& name) { return ResolvePath(name, Here).DosPath; }
};

TEST_F(MappedDrivesTest, NamesOnMappedDrives) {
  struct Row {
    std::string Name;
    std::string Drive;     // the entry the host path goes below
    std::string Below;     // the host path below it
    std::string DosPath;
  };
  const std::vector<Row> rows = {
      {"C:\\TRIBBS\\MWORK\\USERS.DAT", "c", "/TriBBS/mwork/USERS.DAT",
       "C:\\TRIBBS\\MWORK\\USERS.DAT"},
      {"c:/tribbs/mwork/users.dat", "c", "/TriBBS/mwork/users.dat", "C:\\TRIBBS\\MWORK\\USERS.DAT"},
      // No drive letter, or that of the current drive: from the current directory, C:\TRIBBS.
      {"MWORK\\USERS.DAT", "c", "/TriBBS/mwork/USERS.DAT", "C:\\TRIBBS\\MWORK\\USERS.DAT"},
      {"C:MWORK\\USERS.DAT", "c", "/TriBBS/mwork/USERS.DAT", "C:\\TRIBBS\\MWORK\\USERS.DAT"},
      {"", "c", "/TriBBS", "C:\\TRIBBS"},
      {"..\\SWEEP.LOG", "c", "/SWEEP.LOG", "C:\\SWEEP.LOG"},
      {"\\SWEEP.LOG", "c", "/SWEEP.LOG", "C:\\SWEEP.LOG"},
      {"C:\\", "c", "", "C:\\"},
      {"C:\\TRIBBS\\", "c", "/TriBBS/", "C:\\TRIBBS\\"},
      // Another drive starts at its root.
      {"D:SWEEP.LOG", "d", "/SWEEP.LOG", "D:\\SWEEP.LOG"},
      {"d:\\logs\\..\\LOGS\\Sweep.Log", "d", "/LOGS/Sweep.Log", "D:\\LOGS\\SWEEP.LOG"},
      {"D:", "d", "", "D:\\"},
      // A drive whose link names nothing is still a drive: opening below it finds no path.
      {"F:\\TRIBBS\\SWEEP.LOG", "F", "/TRIBBS/SWEEP.LOG", "F:\\TRIBBS\\SWEEP.LOG"},
  };
  // What each entry stands for, as the host path is shown; a dangling link stands for itself.
  const std::map<std::string, std::string> shownDrives = {
      {"c", (Root / "home/bbs/.dosemu/drive_c").string()}, {"d", DriveD()},
      {"F", (Board() / "DosDevices/F:").string()}};
  for (const Row& row : rows) {
    EXPECT_EQ(HostPathOf(row.Name), (Board() / "DosDevices").string() + "/" + row.Drive + ":" +
                                        row.Below)
        << row.Name;
    EXPECT_EQ(DosPathOf(row.Name), row.DosPath) << row.Name;
    EXPECT_EQ(ResolvePath(row.Name, Here).ShownHostPath, shownDrives.at(row.Drive) + row.Below)
        << row.Name;
  }
}

TEST_F(MappedDrivesTest, RefusedNamesOnMappedDrives) {
  struct Row {
    std::string Name;
    int Error;
  };
  const std::vector<Row> rows = {
      {"E:\\X", ErrDeviceUnavailable},  // a drive without an entry does not exist
      {"e:X", ErrDeviceUnavailable},
      {"1:X", ErrDeviceUnavailable},
      {"..\\..\\X", ErrBadFileName},  // ".." stops at the drive's root
      {"C:\\..", ErrBadFileName},
      {"D:..\\X", ErrBadFileName},
      {"\\TRIBBS\\..\\..\\TriBBS", ErrBadFileName},
      {"C:\\A*", ErrBadFileName},
      {"D:\\A:B", ErrBadFileName},
  };
  for (const Row& row : rows) EXPECT_EQ(FailureOf(row.Name), row.Error) << row.Name;
}

// DOS counts the full path from the drive letter, whatever host directory stands for the drive.
TEST_F(MappedDrivesTest, FullPathLimitCountsTheDosPath) {
  const std::string deep = std::string(150, 'H');
  MakeDirectory(deep);
  fs::remove(Board() / "DosDevices/d:/LOGS");
  fs::remove(Board() / "DosDevices/d:");
  fs::create_directory_symlink(Root / deep, Board() / "DosDevices/d:");
  const std::string at_limit = "D:\\" + std::string(FullPathLimit - 3, 'L');
  EXPECT_EQ(DosPathOf(at_limit), at_limit);
  EXPECT_EQ(HostPathOf(at_limit), DriveD() + "/" + std::string(FullPathLimit - 3, 'L'));
  EXPECT_EQ(FailureOf(at_limit + "L"), ErrBadFileName);
  EXPECT_EQ(FailureOf(at_limit + "\\"), ErrBadFileName);
  EXPECT_EQ(DosPathOf(at_limit.substr(0, FullPathLimit - 1) + "\\"),
            at_limit.substr(0, FullPathLimit - 1) + "\\");
  // The current directory counts as C:\TRIBBS, ten characters with the separator after it.
  const std::string relative(FullPathLimit - 10, 'R');
  EXPECT_EQ(DosPathOf(relative), "C:\\TRIBBS\\" + relative);
  EXPECT_EQ(FailureOf(relative + "R"), ErrBadFileName);
}

TEST_F(MappedDrivesTest, TheDeepestDriveHoldsTheCurrentDirectory) {
  fs::create_directory_symlink(Root, Board() / "DosDevices/z:");
  EXPECT_EQ(DosPathOf("MWORK"), "C:\\TRIBBS\\MWORK");
  EXPECT_EQ(DosPathOf("Z:X"), "Z:\\X");  // another drive than the current one: its root
  EXPECT_EQ(HostPathOf("Z:X"), (Board() / "DosDevices/z:").string() + "/X");
  EXPECT_EQ(ResolvePath("Z:X", Here).ShownHostPath, (Root / "X").string());
  fs::create_directory_symlink("/", Board() / "DosDevices/y:");
  EXPECT_EQ(ResolvePath("Y:\\QS-NO-SUCH-TREE", Here).ShownHostPath, "/QS-NO-SUCH-TREE");
  EXPECT_EQ(ResolvePath("Y:\\", Here).ShownHostPath, "/");
  fs::create_directory_symlink(Board(), Board() / "DosDevices/t:");
  EXPECT_EQ(DosPathOf("MWORK"), "T:\\MWORK");
  EXPECT_EQ(HostPathOf("MWORK"), (Board() / "DosDevices/t:/mwork").string());
  EXPECT_EQ(FailureOf("..\\X"), ErrBadFileName);
  EXPECT_EQ(DosPathOf("C:MWORK"), "C:\\MWORK");
}

// With the map beside QALSWEEP.CFG outside every drive, a name without a drive letter is taken
// on the host's own tree, as without a map; a lettered name is on its drive.
TEST_F(MappedDrivesTest, CurrentDirectoryOutsideEveryDrive) {
  MakeDirectory("board/dosdevices");
  MakeDirectory("board/TRIBBS");
  fs::create_directory_symlink(Root / "home/bbs/.dosemu/drive_c", Root / "board/dosdevices/C:");
  fs::current_path(Root / "board");
  const std::string driveC = (Root / "board/dosdevices/C:").string();
  EXPECT_EQ(HostPathOf("TRIBBS\\X"), (Root / "board/TRIBBS/X").string());
  EXPECT_EQ(DosPathOf("TRIBBS\\X"), "");
  EXPECT_EQ(HostPathOf("\\QS-NO-SUCH-TREE"), "/QS-NO-SUCH-TREE");
  EXPECT_EQ(HostPathOf("C:TRIBBS\\X"), driveC + "/TriBBS/X");
  EXPECT_EQ(DosPathOf("C:TRIBBS\\X"), "C:\\TRIBBS\\X");
  EXPECT_EQ(FailureOf("D:\\X"), ErrDeviceUnavailable);
}

// A directory beside a drive's, whose name begins with the drive directory's name, is outside
// that drive: the drive holds only its own directory and what lies below it.
TEST_F(MappedDrivesTest, ADirectoryBesideADriveSharingItsNamesStart) {
  MakeDirectory("home/bbs/.dosemu/drive_cX/dosdevices");
  MakeDirectory("home/bbs/.dosemu/drive_cX/TRIBBS");
  fs::create_directory_symlink(Root / "home/bbs/.dosemu/drive_c",
                               Root / "home/bbs/.dosemu/drive_cX/dosdevices/C:");
  fs::current_path(Root / "home/bbs/.dosemu/drive_cX");
  EXPECT_EQ(HostPathOf("TRIBBS\\X"), (Root / "home/bbs/.dosemu/drive_cX/TRIBBS/X").string());
  EXPECT_EQ(DosPathOf("TRIBBS\\X"), "");
  EXPECT_EQ(DosPathOf("C:TRIBBS\\X"), "C:\\TRIBBS\\X");
}

// A drive whose directory the host cannot follow to its end holds no current directory: a name
// without a letter is taken on the host's tree, and one with the letter still goes below it.
TEST_F(MappedDrivesTest, ADriveThatCannotBeFollowed) {
  const HostCallTable saved = HostCalls;
  HostCalls.Realpath = [](const char*, char*) -> char* { return nullptr; };
  const DriveMap map = ReadDriveMap();
  const std::string relative = HostPathOf("MWORK");
  const std::string lettered = HostPathOf("C:\\TRIBBS");
  HostCalls = saved;
  ASSERT_EQ(map.Drives.size(), 3U);
  for (const MappedDrive& drive : map.Drives) EXPECT_EQ(drive.Target, "") << drive.Letter;
  EXPECT_EQ(relative, (Board() / "mwork").string());
  EXPECT_EQ(lettered, DriveC() + "/TriBBS");
}

TEST_F(MappedDrivesTest, TheMapAndItsEntries) {
  DriveMap map = ReadDriveMap();
  EXPECT_TRUE(map.Present);
  EXPECT_EQ(map.Directory, (Board() / "DosDevices").string());
  ASSERT_EQ(map.Drives.size(), 3U);
  EXPECT_EQ(map.Drives[0].Letter, 'C');
  EXPECT_EQ(map.Drives[0].EntryPath, DriveC());
  EXPECT_EQ(map.Drives[0].Target, (Root / "home/bbs/.dosemu/drive_c").string());
  EXPECT_EQ(map.Drives[1].Letter, 'D');
  EXPECT_EQ(map.Drives[1].Target, DriveD());
  EXPECT_EQ(map.Drives[2].Letter, 'F');
  EXPECT_EQ(map.Drives[2].Target, "");
  // An entry in upper case is the same drive; of two spellings the first in byte order counts.
  fs::create_directory_symlink(Root, Board() / "DosDevices/C:");
  MakeDirectory("home/bbs/.dosemu/drive_c/TriBBS/DosDevices/cc:");
  MakeFile("home/bbs/.dosemu/drive_c/TriBBS/DosDevices/g");
  map = ReadDriveMap();
  ASSERT_EQ(map.Drives.size(), 3U);
  EXPECT_EQ(map.Drives[0].EntryPath, (Board() / "DosDevices/C:").string());
  EXPECT_EQ(HostPathOf("C:\\X"), (Board() / "DosDevices/C:").string() + "/X");
  // A dosdevices that is no directory is no map: every letter names the host's "/" again.
  fs::remove_all(Board() / "DosDevices");
  MakeFile("home/bbs/.dosemu/drive_c/TriBBS/dosdevices");
  EXPECT_FALSE(ReadDriveMap().Present);
  EXPECT_EQ(HostPathOf("E:\\QS-NO-SUCH-TREE"), "/QS-NO-SUCH-TREE");
  EXPECT_EQ(DosPathOf("E:\\QS-NO-SUCH-TREE"), "");
}

}  // namespace
