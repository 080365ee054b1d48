// The naming step over arbitrary names, run in a small scratch tree so that the look-ups ignoring
// letter case meet real entries: a name is a built-in device with its options, or fails with 64
// or 68, or becomes an absolute host path of at most 129 characters that holds no dot component,
// no forbidden character and no wildcard, and that resolves to itself again.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "fuzz_support.h"
#include "runtime/paths.h"

namespace {

constexpr Location FuzzStep{0x7F00, 0x0002};
constexpr std::string_view DeviceNames[] = {"KYBD", "SCRN", "CONS", "LPT1", "LPT2",
                                            "LPT3", "COM1", "COM2", "PIPE"};
constexpr std::string_view Forbidden = "+,:;<=>[]|\"*?";

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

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
  Text rest = path + "/";
  for (std::size_t at = 1; at < rest.size();) {
    std::size_t end = rest.find('/', at);
    Text component = rest.substr(at, end - at);
    Require(component != "." && component != "..", "the host path holds a dot component");
    at = end + 1;
  }
}

}  // namespace

// The scratch tree, removed again when the fuzzer ends.
static char scratch[] = "/tmp/qalsweep-fuzz-XXXXXX";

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
  if (chdir(scratch) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Text name = ExactText(data, size);
  ResolvedName resolved;
  try {
    resolved = ResolvePath(name, FuzzStep);
  } catch (const RunFailure& failure) {
    RequireNumberIn(failure, {ErrBadFileName, ErrDeviceUnavailable});
    return 0;
  }

  if (NamesBuiltInDevice(name)) {
    Require(resolved.Device != BuiltInDevice::None, "a built-in device name was taken as a path");
    Require(resolved.Options == name.substr(5),
            "the device options are not the text after the colon");
    return 0;
  }
  Require(resolved.Device == BuiltInDevice::None, "a name that is no built-in device became one");
  Require(!HoldsControlOrWildcard(name), "a control character or a wildcard was accepted");
  CheckHostPath(resolved.HostPath);

  ResolvedName again;
  try {
    again = ResolvePath(resolved.HostPath, FuzzStep);
  } catch (const RunFailure&) {
    FuzzFail("a resolved host path does not resolve again");
  }
  Require(again.Device == BuiltInDevice::None && again.HostPath == resolved.HostPath,
          "a resolved host path resolves to another path");
  return 0;
}
