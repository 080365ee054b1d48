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

bool HasDrive(std::string_view name) {
  return name.size() >= DriveLength && name[DriveColonIndex] == ':';
}

// A directory that has been removed, or that only a relative spelling could reach, cannot
// anchor a relative name.
bool ReadAbsoluteCurrentDirectory(std::string& current) {
  return ReadHostCurrentDirectory(current) && !current.empty() && current.front() == '/';
}

bool HoldsPath(const std::string& directory, const std::string& path) {
  if (directory.empty() || !path.starts_with(directory)) return false;
  return path.size() == directory.size() || directory == "/" || path[directory.size()] == '/';
}

// The drive whose directory holds the current directory, the deepest where several do; none
// when no drive does, and the name is then taken on the host's own tree.
const MappedDrive* DriveHolding(const DriveMap& map, const std::string& current) {
  const MappedDrive* holding = nullptr;
  for (const MappedDrive& drive : map.Drives) {
    if (HoldsPath(drive.Target, current) &&
        (holding == nullptr || drive.Target.size() > holding->Target.size())) {
      holding = &drive;
    }
  }
  return holding;
}

const MappedDrive* MappedDriveOf(const DriveMap& map, char letter) {
  for (const MappedDrive& drive : map.Drives) {
    if (drive.Letter == letter) return &drive;
  }
  return nullptr;
}

// Where a name's path starts: the drive it is on (none: the host's own tree, where every letter
// names "/"), the components in front of it, and what is left of the name.
struct PathStart {
  const MappedDrive* Drive = nullptr;
  std::vector<std::string> Components;
  std::string_view Rest;
};

// Without a map the drive only decides whether the name is valid; a character other than a
// letter is a drive that does not exist, and so, with a map, is a letter without an entry. A
// relative name starts from the current directory on the current drive, and at the root of
// another drive, whose current directory DOS would keep apart and the host does not know.
int StartOf(std::string_view name, const DriveMap& map, PathStart& start) {
  start.Rest = name;
  const bool lettered = HasDrive(name);
  if (lettered) {
    if (!IsAsciiLetter(name[0])) return ErrDeviceUnavailable;
    start.Rest = name.substr(DriveLength);
    if (map.Present) {
      start.Drive = MappedDriveOf(map, UpperCaseOf(name[0]));
      if (start.Drive == nullptr) return ErrDeviceUnavailable;
    }
  }
  const bool relative = start.Rest.empty() || !IsSeparator(start.Rest.front());
  if (!relative && (lettered || !map.Present)) return 0;
  std::string current;
  const bool known = ReadAbsoluteCurrentDirectory(current);
  const MappedDrive* currentDrive = known && map.Present ? DriveHolding(map, current) : nullptr;
  if (!lettered) start.Drive = currentDrive;
  if (!relative) return 0;
  if (start.Drive == nullptr) {
    if (!known) return ErrDeviceUnavailable;
    start.Components = HostPathComponents(current);
  } else if (start.Drive == currentDrive) {
    start.Components =
        HostPathComponents(std::string_view(current).substr(currentDrive->Target.size()));
  }
  return 0;
}

bool IsNameCharacter(char c) {
  return static_cast<unsigned char>(c) >= FirstNameCharacter &&
         ForbiddenCharacters.find(c) == std::string_view::npos;
}

int CheckNameCharacters(std::string_view rest) {
  return std::all_of(rest.begin(), rest.end(), IsNameCharacter) ? 0 : ErrBadFileName;
}

// The full path is checked as it is composed: a name that grows beyond the limit is refused
// even where a later ".." would bring it back under. On a mapped drive the length is that of the
// DOS path, "C:" and a "\" before each component, as DOS counts it whatever host directory the
// drive stands for; otherwise that of the host path, each component after a "/" (the root alone
// is "/"). The tail that is about to be added counts too.
struct FullPath {
  std::size_t RootLength = 0;  // "C:" on a mapped drive, nothing on the host's tree
  std::vector<std::string> Components;
};

int CheckFullPathLength(const FullPath& path, std::size_t tail) {
  std::size_t length = path.RootLength + tail;
  for (const std::string& component : path.Components) length += 1 + component.size();
  return std::max(length, path.RootLength + 1) > FullPathLimit ? ErrBadFileName : 0;
}

int AddComponent(FullPath& path, std::string_view component) {
  if (component.empty() || component == ".") return 0;
  if (component == "..") {
    if (path.Components.empty()) return ErrBadFileName;
    path.Components.pop_back();
    return 0;
  }
  if (int failure = CheckFullPathLength(path, 1 + component.size())) return failure;
  path.Components.emplace_back(component);
  return 0;
}

int AddNameComponents(FullPath& path, std::string_view rest) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (int failure = AddComponent(path, rest.substr(start, end - start))) return failure;
    start = end + 1;
  }
  return 0;
}

// The letters of a DOS name say nothing about the case of the host's entries, so each component
// takes the spelling its directory has. The path goes below the drive's directory, or the root.
std::string SpellLikeHost(const std::string& base, const std::vector<std::string>& components) {
  std::string path = base;
  for (const std::string& component : SpellHostComponents(base, components)) {
    path += '/' + component;
  }
  return path.empty() ? "/" : path;
}

std::string ShownOnTarget(const MappedDrive& drive, const std::string& hostPath) {
  if (drive.Target.empty()) return hostPath;
  std::string below = hostPath.substr(drive.EntryPath.size());
  if (drive.Target == "/") return below.empty() ? "/" : below;
  return drive.Target + below;
}

std::string DosPathOf(char letter, const std::vector<std::string>& components) {
  std::string path{letter, ':'};
  for (const std::string& component : components) path += '\\' + UpperCaseText(component);
  return components.empty() ? path + '\\' : path;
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
  return SpellHostComponents(directory, {name}).front();
}

namespace {

bool IsDriveEntry(const std::string& entry) {
  return entry.size() == DriveLength && entry[DriveColonIndex] == ':' && IsAsciiLetter(entry[0]);
}

}  // namespace

DriveMap ReadDriveMap() {
  DriveMap map;
  std::string current;
  if (!ReadAbsoluteCurrentDirectory(current)) return map;
  map.Directory = SpellLikeHost(current == "/" ? "" : current, {DriveMapDirectoryName});
  if (!HostDirectoryExists(map.Directory)) return {};
  map.Present = true;
  // The listing is in byte order, so "C:" comes before "c:" and is the one kept.
  for (const std::string& entry : ListHostDirectory(map.Directory)) {
    if (!IsDriveEntry(entry) || MappedDriveOf(map, UpperCaseOf(entry[0])) != nullptr) continue;
    MappedDrive drive{UpperCaseOf(entry[0]), map.Directory + '/' + entry, {}};
    if (!ReadHostCanonicalPath(drive.EntryPath, drive.Target)) drive.Target.clear();
    map.Drives.push_back(std::move(drive));
  }
  std::sort(map.Drives.begin(), map.Drives.end(),
            [](const MappedDrive& a, const MappedDrive& b) { return a.Letter < b.Letter; });
  return map;
}

namespace {

// Each rule of the naming step gives the error number of the failure it finds, 0 when it finds
// none: ResolvePath raises it at its caller's step, and the look ahead only asks whether there
// is one.
int ComposePath(const std::string& name, const DriveMap& map, ResolvedName& resolved) {
  if (BuiltInDevice device = BuiltInDeviceOf(name); device != BuiltInDevice::None) {
    resolved = {device, name.substr(DeviceColonIndex + 1), {}, {}, {}};
    return 0;
  }
  PathStart start;
  if (int failure = StartOf(name, map, start)) return failure;
  std::string_view rest = start.Rest;
  FullPath path{start.Drive == nullptr ? 0 : DriveLength, std::move(start.Components)};
  if (int failure = CheckFullPathLength(path, 0)) return failure;
  if (int failure = CheckNameCharacters(rest)) return failure;
  if (int failure = AddNameComponents(path, rest)) return failure;
  resolved = ResolvedName{BuiltInDevice::None, {}, {}, {}, {}};
  resolved.HostPath =
      SpellLikeHost(start.Drive == nullptr ? "" : start.Drive->EntryPath, path.Components);
  if (start.Drive != nullptr) resolved.DosPath = DosPathOf(start.Drive->Letter, path.Components);
  // A name that ends in a separator names a directory, and so does its host path: the file
  // system then opens or creates no file by that name.
  if (!rest.empty() && IsSeparator(rest.back()) && !path.Components.empty()) {
    if (int failure = CheckFullPathLength(path, 1)) return failure;
    resolved.HostPath += '/';
    resolved.DosPath += resolved.DosPath.empty() ? "" : "\\";
  }
  if (start.Drive != nullptr) {
    resolved.ShownHostPath = ShownOnTarget(*start.Drive, resolved.HostPath);
  }
  return 0;
}

}  // namespace

// The path's texts grow with the name, which the configuration gives.
ResolvedName ResolvePath(const std::string& name, Location where) {
  ResolvedName resolved;
  int failure = RaiseIfMemoryRunsOut(ErrOutOfStringSpace, where,
                                     [&] { return ComposePath(name, ReadDriveMap(), resolved); });
  if (failure != 0) RaiseError(failure, where);
  return resolved;
}

bool ResolvePathIfValid(const std::string& name, ResolvedName& resolved) {
  return ComposePath(name, ReadDriveMap(), resolved) == 0;
}
