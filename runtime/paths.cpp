// The naming step: the built-in device test, then the DOS name turned into an absolute host path,
// checked, with "." and ".." resolved and each component spelled as the directory spells it.
#include "runtime/paths.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "host/host_files.h"
#include "runtime/text.h"

namespace {

// A built-in device name is four characters and a colon; whatever follows is the options.
constexpr std::size_t DeviceNameLength = 4;
constexpr std::size_t DeviceColonIndex = 4;

struct DeviceEntry {
  std::string_view Name;
  BuiltInDevice Device;
};

constexpr DeviceEntry DeviceTable[] = {
    {"KYBD", BuiltInDevice::Kybd}, {"SCRN", BuiltInDevice::Scrn}, {"CONS", BuiltInDevice::Cons},
    {"LPT1", BuiltInDevice::Lpt1}, {"LPT2", BuiltInDevice::Lpt2}, {"LPT3", BuiltInDevice::Lpt3},
    {"COM1", BuiltInDevice::Com1}, {"COM2", BuiltInDevice::Com2}, {"PIPE", BuiltInDevice::Pipe},
};

// Bytes below the blank are control characters, which no DOS name may hold.
constexpr unsigned char FirstNameCharacter = 0x20;
// The wildcards are among them: the host would take "*" and "?" as ordinary characters, but a
// DOS name that holds one names no single file.
constexpr std::string_view ForbiddenCharacters = "+,:;<=>[]|\"*?";

// "X:" at the start of a name.
constexpr std::size_t DriveLength = 2;
constexpr std::size_t DriveColonIndex = 1;

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return UpperCaseOf(x) == UpperCaseOf(y); });
}

bool IsAsciiLetter(char c) { return UpperCaseOf(c) >= 'A' && UpperCaseOf(c) <= 'Z'; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Every drive letter names the one host file system, so the drive only decides whether the name
// is valid; a character other than a letter is a drive that does not exist.
std::string_view SkipDrive(std::string_view name, Location where) {
  if (name.size() < DriveLength || name[DriveColonIndex] != ':') return name;
  if (!IsAsciiLetter(name[0])) RaiseError(ErrDeviceUnavailable, where);
  return name.substr(DriveLength);
}

std::vector<std::string> SplitHostPath(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// The components the name starts from: none at the root, the current directory's otherwise.
std::vector<std::string> StartingComponents(std::string_view rest, Location where) {
  if (!rest.empty() && IsSeparator(rest.front())) return {};
  std::string current;
  // A directory that has been removed, or that only a relative spelling could reach, cannot
  // anchor a relative name.
  if (!ReadHostCurrentDirectory(current) || current.empty() || current.front() != '/') {
    RaiseError(ErrDeviceUnavailable, where);
  }
  return SplitHostPath(current);
}

void CheckNameCharacter(char c, Location where) {
  if (static_cast<unsigned char>(c) < FirstNameCharacter ||
      ForbiddenCharacters.find(c) != std::string_view::npos) {
    RaiseError(ErrBadFileName, where);
  }
}

void CheckNameCharacters(std::string_view rest, Location where) {
  for (char c : rest) CheckNameCharacter(c, where);
}

// The full path is checked as it is composed: a name that grows beyond the limit is refused
// even where a later ".." would bring it back under. The length is that of the host path the
// components make, each after a "/" (the root alone is "/"), and of the tail that is added.
void CheckFullPathLength(const std::vector<std::string>& components, std::size_t tail,
                         Location where) {
  std::size_t length = tail;
  for (const std::string& component : components) length += 1 + component.size();
  if (std::max<std::size_t>(length, 1) > FullPathLimit) RaiseError(ErrBadFileName, where);
}

void AddComponent(std::vector<std::string>& components, std::string_view component,
                  Location where) {
  if (component.empty() || component == ".") return;
  if (component == "..") {
    if (components.empty()) RaiseError(ErrBadFileName, where);
    components.pop_back();
    return;
  }
  CheckFullPathLength(components, 1 + component.size(), where);
  components.emplace_back(component);
}

void AddNameComponents(std::vector<std::string>& components, std::string_view rest,
                       Location where) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    AddComponent(components, rest.substr(start, end - start), where);
    start = end + 1;
  }
}

// The letters of a DOS name say nothing about the case of the host's entries, so each component
// takes the spelling its directory has.
std::string SpellLikeHost(const std::vector<std::string>& components) {
  std::string path;
  for (const std::string& component : components) {
    path += '/' + FindEntryIgnoringCase(path.empty() ? "/" : path, component);
  }
  return path.empty() ? "/" : path;
}

}  // namespace

BuiltInDevice BuiltInDeviceOf(const std::string& name) {
  if (name.size() <= DeviceColonIndex || name[DeviceColonIndex] != ':') return BuiltInDevice::None;
  std::string_view head(name.data(), DeviceNameLength);
  for (const DeviceEntry& entry : DeviceTable) {
    if (SameIgnoringCase(head, entry.Name)) return entry.Device;
  }
  return BuiltInDevice::None;
}

std::string FindEntryIgnoringCase(const std::string& directory, const std::string& name) {
  const std::vector<std::string> entries = ListHostDirectory(directory);
  if (std::find(entries.begin(), entries.end(), name) != entries.end()) return name;
  for (const std::string& entry : entries) {
    if (SameIgnoringCase(entry, name)) return entry;
  }
  return name;
}

namespace {

ResolvedName ComposePath(const std::string& name, Location where) {
  if (BuiltInDevice device = BuiltInDeviceOf(name); device != BuiltInDevice::None) {
    return {device, name.substr(DeviceColonIndex + 1), {}};
  }
  std::string_view rest = SkipDrive(name, where);
  std::vector<std::string> components = StartingComponents(rest, where);
  CheckFullPathLength(components, 0, where);
  CheckNameCharacters(rest, where);
  AddNameComponents(components, rest, where);
  std::string hostPath = SpellLikeHost(components);
  // A name that ends in a separator names a directory, and so does its host path: the file
  // system then opens or creates no file by that name.
  if (!rest.empty() && IsSeparator(rest.back()) && !components.empty()) {
    CheckFullPathLength(components, 1, where);
    hostPath += '/';
  }
  return {BuiltInDevice::None, {}, hostPath};
}

}  // namespace

// The path's texts grow with the name, which the configuration gives.
ResolvedName ResolvePath(const std::string& name, Location where) {
  return RaiseIfMemoryRunsOut(ErrOutOfStringSpace, where, [&] { return ComposePath(name, where); });
}

bool ResolvePathIfValid(const std::string& name, ResolvedName& resolved) {
  try {
    resolved = ResolvePath(name, Location{});
  } catch (const RunFailure&) {
    return false;
  }
  return true;
}
