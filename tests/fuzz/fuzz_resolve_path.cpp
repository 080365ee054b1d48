// The naming step over arbitrary names, run in a small scratch tree so that the look-ups ignoring
// letter case meet real entries: a name is a built-in device with its options, or fails with 64
// or 68, or becomes an absolute host path of at most 129 characters that holds no dot component,
// no forbidden character and no wildcard, and that resolves to itself again. Each name is also
// resolved in a board whose drives C: and D: are mapped through dosdevices, where it becomes a
// DOS path of at most 129 characters on one of them that resolves to itself again.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "runtime/paths.h"

namespace {

constexpr Location FuzzStep{0x7F00, 0x0002};
constexpr std::string_view DeviceNames[] = {"KYBD", "SCRN", "CONS", "LPT1", "LPT2",
                                            "LPT3", "COM1", "COM2", "PIPE"};
constexpr std::string_view Forbidden = "+,:;<=>[]|\"*?";

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

Text UpperText(Text text) {
  for (char& c : text) c = Upper(c);
  return text;
}

bool NamesBuiltInDevice(const Text& name) {
  if (name.size() < 5 || name[4] != ':') return false;
  Text head;
  for (int i = 0; i < 4; ++i) head += Upper(name[static_cast<std::size_t>(i)]);
  for (std::string_view device : DeviceNames)
    if (head == device) return true;
  return false;
}

bool HoldsControlOrWildcard(const Text& name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '*' || c == '?') return true;
  return false;
}

void CheckComponents(const Text& path, std::size_t start, char separator) {
  Text rest = path + separator;
  for (std::size_t at = start; at < rest.size();) {
    std::size_t end = rest.find(separator, at);
    Text component = rest.substr(at, end - at);
    Require(component != "." && component != "..", "the path holds a dot component");
    at = end + 1;
  }
}

void CheckHostPath(const Text& path) {
  Require(!path.empty() && path[0] == '/', "the host path is not absolute");
  Require(path.size() <= FullPathLimit, "the host path is longer than 129 characters");
  Require(path.find("//") == Text::npos, "the host path holds an empty component");
  for (char c : path) {
    Require(static_cast<unsigned char>(c) >= 0x20, "the host path holds a control character");
    Require(Forbidden.find(c) == std::string_view::npos,
            "the host path holds a forbidden character");
    Require(c != '\\', "the host path holds a backslash");
  }
  CheckComponents(path, 1, '/');
}

void CheckDosPath(const Text& path) {
  Require(path.size() >= 3 && (path[0] == 'C' || path[0] == 'D') && path.substr(1, 2) == ":\\",
          "the DOS path is not on a mapped drive");
  Require(path.size() <= FullPathLimit, "the DOS path is longer than 129 characters");
  Require(path.find("\\\\") == Text::npos, "the DOS path holds an empty component");
  for (char c : path.substr(2)) {
    Require(static_cast<unsigned char>(c) >= 0x20, "the DOS path holds a control character");
    Require(Forbidden.find(c) == std::string_view::npos,
            "the DOS path holds a forbidden character");
    Require(c != '/' && !(c >= 'a' && c <= 'z'), "the DOS path is not in upper case");
  }
  CheckComponents(path, 3, '\\');
}

}  // namespace

// The scratch tree, removed again when the fuzzer ends: the plain tree, and a board in its
// subdirectory BOARD whose drive C: is the plain tree and D: a directory of its own.
static char scratch[] = "/tmp/qalsweep-fuzz-XXXXXX";
static std::string plainTree;
static std::string boardTree;

namespace {

void ChangeTo(const std::string& directory) {
  if (chdir(directory.c_str()) != 0) std::abort();
}

// The name resolved again from what it came to, which must not fail.
ResolvedName ResolvedAgain(const Text& path, const char* what) {
  try {
    return ResolvePath(path, FuzzStep);
  } catch (const RunFailure&) {
    FuzzFail(what);
  }
}

void CheckName(const Text& name, bool mapped) {
  ResolvedName resolved;
  try {
    resolved = ResolvePath(name, FuzzStep);
  } catch (const RunFailure& failure) {
    RequireNumberIn(failure, {ErrBadFileName, ErrDeviceUnavailable});
    return;
  }

  if (NamesBuiltInDevice(name)) {
    Require(resolved.Device != BuiltInDevice::None, "a built-in device name was taken as a path");
    Require(resolved.Options == name.substr(5),
            "the device options are not the text after the colon");
    return;
  }
  Require(resolved.Device == BuiltInDevice::None, "a name that is no built-in device became one");
  Require(!HoldsControlOrWildcard(name), "a control character or a wildcard was accepted");
  if (!mapped) {
    Require(resolved.DosPath.empty(), "a name without a drive map came to a DOS path");
    CheckHostPath(resolved.HostPath);
    ResolvedName again =
        ResolvedAgain(resolved.HostPath, "a resolved host path does not resolve again");
    Require(again.Device == BuiltInDevice::None && again.HostPath == resolved.HostPath,
            "a resolved host path resolves to another path");
    return;
  }
  CheckDosPath(resolved.DosPath);
  const std::string entry = boardTree + "/dosdevices/" +
                            (resolved.DosPath[0] == 'C' ? "c:" : "D:");
  Require(resolved.HostPath.starts_with(entry), "the host path is not below its drive's entry");
  ResolvedName again =
      ResolvedAgain(resolved.DosPath, "a resolved DOS path does not resolve again");
  // A component that does not exist keeps the spelling it was given, and the DOS path is in
  // upper case: the host paths agree but for the letter case of such components.
  Require(again.DosPath == resolved.DosPath &&
              UpperText(again.HostPath) == UpperText(resolved.HostPath),
          "a resolved DOS path resolves to another path");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  namespace fs = std::filesystem;
  if (mkdtemp(scratch) == nullptr) std::abort();
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  });
  fs::create_directories(fs::path(scratch) / "tribbs" / "MWork");
  fs::create_directories(fs::path(scratch) / "TRIBBS");
  fs::create_directories(fs::path(scratch) / "Sub.Dir.x");
  fs::create_directories(fs::path(scratch) / "BOARD" / "dosdevices" / "D:" / "Logs");
  fs::create_directory_symlink(scratch, fs::path(scratch) / "BOARD" / "dosdevices" / "c:");
  plainTree = scratch;
  boardTree = plainTree + "/BOARD";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Text name = ExactText(data, size);
  ChangeTo(plainTree);
  CheckName(name, false);
  ChangeTo(boardTree);
  CheckName(name, true);
  return 0;
}
