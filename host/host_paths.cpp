// The walk of a host path from descriptors held open: each component opened below the one
// before it, each link read and judged through its own descriptor.
#include "host/host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "host/host_calls.h"
#include "host/host_errors.h"

namespace {

// As many links as the kernel follows in one path: a longer chain is a loop.
constexpr int SymbolicLinkLimit = 40;
constexpr int LookFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int DirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr mode_t CreatedMode = 0666;  // ordinary permissions, less the umask

int OpenAt(int directory, const char* name, int flags, mode_t mode = 0) {
  return Uninterrupted([&] { return HostCalls.Openat(directory, name, flags, mode); });
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

}  // namespace

std::vector<std::string> HostPathComponents(std::string_view path) {
  std::vector<std::string> components;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) components.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return components;
}

// Listed through a descriptor of its own, so that the one held stays where it is.
bool ListHeldDirectory(int directory, std::vector<std::string>& names) {
  int listing = OpenAt(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  // Records of the kernel's struct dirent64: the record's length at offset 16, the name, ended
  // by a NUL, from offset 19.
  constexpr std::size_t LengthOffset = 16;
  constexpr std::size_t NameOffset = 19;
  alignas(8) char records[16 * 1024];
  ssize_t got;
  // The names take memory, which may run out: the descriptor is let go first.
  try {
    while ((got = Uninterrupted([&] {
              return HostCalls.Getdents64(listing, records, sizeof records);
            })) > 0) {
      for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        unsigned short length;
        std::memcpy(&length, records + at + LengthOffset, sizeof length);
        std::string name = records + at + NameOffset;
        if (name != "." && name != "..") names.push_back(std::move(name));
        at += length;
      }
    }
  } catch (const std::bad_alloc&) {
    HostCalls.Close(listing);
    throw;
  }
  HostCalls.Close(listing);
  std::sort(names.begin(), names.end());
  return got == 0;
}

namespace {

// The directory the walk stands in, closed with the walk however it ends. Only it is held: a
// ".." is asked of it, which gives the parent the kernel itself would take.
struct HeldDirectory {
  int Descriptor = -1;
  int Links = 0;
  bool Judging = false;  // run as root: every link another account owns is judged
  HeldDirectory() = default;
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  ~HeldDirectory() {
    if (Descriptor >= 0) HostCalls.Close(Descriptor);
  }
  int Top() const { return Descriptor; }
  void MoveTo(int directory) {
    if (Descriptor >= 0) HostCalls.Close(Descriptor);
    Descriptor = directory;
  }
};

struct Refusal {
  int HostError = 0;
  HostRefusal Kind = HostRefusal::None;
  bool Untrusted = false;
};

Refusal Refused(int hostError, HostRefusal kind) { return {hostError, kind, false}; }
Refusal Distrusted() { return {EACCES, HostRefusal::Other, true}; }
Refusal OnTheWay(int hostError) {
  bool missing = hostError == ENOENT || hostError == ENOTDIR;
  return Refused(hostError, missing ? HostRefusal::DirectoryMissing : HostRefusal::Other);
}

Refusal StartAt(HeldDirectory& held, const char* start) {
  int descriptor = OpenAt(AT_FDCWD, start, DirectoryFlags);
  if (descriptor < 0) return OnTheWay(errno);
  held.MoveTo(descriptor);
  return {};
}

Refusal GoUp(HeldDirectory& held) {
  int parent = OpenAt(held.Top(), "..", DirectoryFlags);
  if (parent < 0) return OnTheWay(errno);
  held.MoveTo(parent);
  return {};
}

// Whether a name missing as spelled is looked for ignoring letter case: the components of the
// board's own names are, as DOS finds them; a link's target is the host's, taken as written.
enum class Spelling { Exact, IgnoringCase };

// The entry tried as spelled and, missing and asked, as the directory spells it ignoring letter
// case; the name then takes the directory's spelling. The attempt gives -1 with errno on failure.
template <typename Attempt>
int TrySpelled(int directory, std::string& name, Spelling spelling, Attempt attempt) {
  int result = attempt(name);
  if (result >= 0 || errno != ENOENT || spelling == Spelling::Exact) return result;
  std::vector<std::string> entries;
  if (ListHeldDirectory(directory, entries)) {
    auto match = std::find_if(entries.begin(), entries.end(), [&name](const std::string& entry) {
      return SameIgnoringCase(entry, name);
    });
    if (match != entries.end() && *match != name) {
      name = *match;
      return attempt(name);
    }
  }
  errno = ENOENT;
  return -1;
}

// The entry looked at without following it.
int LookAt(int directory, std::string& name, Spelling spelling) {
  return TrySpelled(directory, name, spelling, [directory](const std::string& spelled) {
    return OpenAt(directory, spelled.c_str(), LookFlags);
  });
}

bool StatusOf(int descriptor, struct stat& status) {
  return HostCalls.Fstat(descriptor, &status) == 0;
}

// The target of the link looked at, read through its descriptor, which is closed.
Refusal ReadLinkTarget(int link, HeldDirectory& held, std::string& target) {
  char bytes[PATH_MAX];
  ssize_t length = HostCalls.Readlinkat(link, "", bytes, sizeof bytes);
  int hostError = errno;
  HostCalls.Close(link);
  if (length < 0) return Refused(hostError, HostRefusal::Other);
  if (length == 0 || static_cast<std::size_t>(length) == sizeof bytes) {
    return Refused(ENAMETOOLONG, HostRefusal::Other);
  }
  if (++held.Links > SymbolicLinkLimit) return Refused(ELOOP, HostRefusal::Other);
  target.assign(bytes, static_cast<std::size_t>(length));
  // An absolute target starts again at the root; a relative one at the link's directory.
  return target.front() == '/' ? StartAt(held, "/") : Refusal{};
}

// A link root may follow: root's own, or one whose owner owns what it leads to.
bool IsTrustedBy(const std::vector<uid_t>& linkOwners, uid_t owner) {
  return std::all_of(linkOwners.begin(), linkOwners.end(),
                     [owner](uid_t linkOwner) { return linkOwner == owner; });
}

Refusal WalkDirectories(HeldDirectory& held, const std::vector<std::string>& components,
                        std::size_t count, Spelling spelling);

// The name takes the directory's spelling where it was found ignoring letter case.
Refusal WalkDirectory(HeldDirectory& held, std::string& name, Spelling spelling) {
  if (name == ".") return {};
  if (name == "..") return GoUp(held);
  int entry = LookAt(held.Top(), name, spelling);
  struct stat status;
  if (entry < 0) return OnTheWay(errno);
  if (!StatusOf(entry, status)) {
    int hostError = errno;
    HostCalls.Close(entry);
    return Refused(hostError, HostRefusal::Other);
  }
  if (S_ISDIR(status.st_mode)) {
    held.MoveTo(entry);
    return {};
  }
  if (!S_ISLNK(status.st_mode)) {
    HostCalls.Close(entry);
    return OnTheWay(ENOTDIR);
  }
  std::string target;
  if (Refusal refusal = ReadLinkTarget(entry, held, target); refusal.Kind != HostRefusal::None) {
    return refusal;
  }
  std::vector<std::string> components = HostPathComponents(target);
  if (Refusal refusal = WalkDirectories(held, components, components.size(), Spelling::Exact);
      refusal.Kind != HostRefusal::None) {
    return refusal;
  }
  struct stat reached;
  if (!StatusOf(held.Top(), reached)) return Refused(errno, HostRefusal::Other);
  bool trusted = !held.Judging || status.st_uid == 0 || status.st_uid == reached.st_uid;
  return trusted ? Refusal{} : Distrusted();
}

Refusal WalkDirectories(HeldDirectory& held, const std::vector<std::string>& components,
                        std::size_t count, Spelling spelling) {
  for (std::size_t index = 0; index < count; ++index) {
    std::string name = components[index];
    if (Refusal refusal = WalkDirectory(held, name, spelling);
        refusal.Kind != HostRefusal::None) {
      return refusal;
    }
  }
  return {};
}

bool IsLookOnly(int flags) { return (flags & O_PATH) != 0; }

// What the last step is asked to do, and the owners of the links that led to it, which must
// own what it comes to.
struct LastStep {
  int Flags = 0;
  HostCreation Creation = HostCreation::Never;
  Location Create;
  std::vector<uid_t> LinkOwners;
};

constexpr int NotAFile = HostNotAFileError;

void SyncDirectory(int directory, int created, Location where) {
  int listing = OpenAt(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that may be written but not read cannot be opened to be synced: as with a file
  // system that cannot sync, the creation stands as made.
  if (listing < 0) return;
  int synced = HostCalls.Fsync(listing) == 0 || errno == EINVAL ? 0 : errno;
  HostCalls.Close(listing);
  if (synced == 0) return;
  HostCalls.Close(created);
  RaiseHostError(synced, HostStep::Write, where);
}

HostWalk Ended(const Refusal& refusal) {
  return {-1, refusal.HostError, refusal.Kind, refusal.Untrusted};
}

HostWalk CreateLast(HeldDirectory& held, const std::string& name, const LastStep& step) {
  struct stat directory;
  if (!StatusOf(held.Top(), directory)) return {-1, errno, HostRefusal::Other};
  if (!IsTrustedBy(step.LinkOwners, directory.st_uid)) return Ended(Distrusted());
  if (step.Creation == HostCreation::Never) return {-1, ENOENT, HostRefusal::FileMissing};
  int created = OpenAt(held.Top(), name.c_str(), step.Flags | O_CREAT | O_EXCL | O_NOFOLLOW,
                       CreatedMode);
  if (created < 0) {
    if (errno == EEXIST) return {-1, EEXIST, HostRefusal::Other};
    RaiseHostError(errno, HostStep::Create, step.Create);
  }
  SyncDirectory(held.Top(), created, step.Create);
  HostWalk walk{created, 0, HostRefusal::None};
  if (!StatusOf(created, walk.Status)) walk.Status = directory;
  return walk;
}

HostWalk OpenLast(HeldDirectory& held, std::string name, Spelling spelling, LastStep& step,
                  bool retried = false);

HostWalk FollowLast(HeldDirectory& held, int link, const struct stat& status, LastStep& step) {
  std::string target;
  if (Refusal refusal = ReadLinkTarget(link, held, target); refusal.Kind != HostRefusal::None) {
    return Ended(refusal);
  }
  if (held.Judging && status.st_uid != 0) step.LinkOwners.push_back(status.st_uid);
  std::vector<std::string> components = HostPathComponents(target);
  std::string last = components.empty() ? "." : components.back();
  std::size_t directories = components.empty() ? 0 : components.size() - 1;
  if (Refusal refusal = WalkDirectories(held, components, directories, Spelling::Exact);
      refusal.Kind != HostRefusal::None) {
    return Ended(refusal);
  }
  return OpenLast(held, last, Spelling::Exact, step);
}

// The last component met as a link: looked at through a descriptor of its own, which must still
// be a link, and followed.
HostWalk FollowLastLink(HeldDirectory& held, const std::string& name, LastStep& step) {
  int link = OpenAt(held.Top(), name.c_str(), LookFlags);
  if (link < 0) return Ended(OnTheWay(errno));
  struct stat status;
  if (!StatusOf(link, status) || !S_ISLNK(status.st_mode)) {
    HostCalls.Close(link);
    return {-1, ELOOP, HostRefusal::Other};
  }
  return FollowLast(held, link, status, step);
}

// The last component: opened with the flags asked for, O_NOFOLLOW, or for a look only its status
// read, so that no descriptor of the file itself is opened for nothing.
HostWalk OpenLast(HeldDirectory& held, std::string name, Spelling spelling, LastStep& step,
                  bool retried) {
  if (name == "..") {
    if (Refusal refusal = GoUp(held); refusal.Kind != HostRefusal::None) {
      return Ended(refusal);
    }
    name = ".";
  }
  const int directory = held.Top();
  HostWalk walk;
  int result;
  if (IsLookOnly(step.Flags)) {
    result = TrySpelled(directory, name, spelling, [directory, &walk](const std::string& spelled) {
      return HostCalls.Fstatat(directory, spelled.c_str(), &walk.Status, AT_SYMLINK_NOFOLLOW);
    });
    if (result == 0 && S_ISLNK(walk.Status.st_mode)) return FollowLastLink(held, name, step);
  } else {
    const int flags = step.Flags | O_NOFOLLOW | O_CLOEXEC;
    result = TrySpelled(directory, name, spelling, [directory, flags](const std::string& spelled) {
      return OpenAt(directory, spelled.c_str(), flags);
    });
    walk.Descriptor = result;
    if (result >= 0 && !StatusOf(result, walk.Status)) {
      int hostError = errno;
      HostCalls.Close(result);
      return {-1, hostError, HostRefusal::Other};
    }
  }
  if (result < 0) {
    int hostError = errno;
    struct stat status;
    bool found = HostCalls.Fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    // O_NOFOLLOW refuses a link as the last component (with O_DIRECTORY as no directory): it is
    // followed here, judged.
    if ((hostError == ELOOP || hostError == ENOTDIR) && found && S_ISLNK(status.st_mode)) {
      return FollowLastLink(held, name, step);
    }
    if (hostError == ENOENT) {
      HostWalk created = CreateLast(held, name, step);
      // A file that appeared meanwhile is opened as found.
      if (created.HostError == EEXIST && !retried) return OpenLast(held, name, spelling, step, true);
      return created;
    }
    // A socket cannot be opened at all (ENXIO, which a FIFO without a reader gives too); it is
    // no file, as a directory is none.
    if (hostError == ENXIO && found && S_ISSOCK(status.st_mode)) hostError = NotAFile;
    return {-1, hostError, hostError == ENOTDIR ? HostRefusal::DirectoryMissing : HostRefusal::Other};
  }
  if (!IsTrustedBy(step.LinkOwners, walk.Status.st_uid)) {
    if (walk.Descriptor >= 0) HostCalls.Close(walk.Descriptor);
    return Ended(Distrusted());
  }
  return walk;
}

HostWalk Walk(const std::string& path, int flags, HostCreation creation, Location create,
              bool judging) {
  HeldDirectory held;
  held.Judging = judging;
  if (Refusal refusal = StartAt(held, !path.empty() && path.front() == '/' ? "/" : ".");
      refusal.Kind != HostRefusal::None) {
    return Ended(refusal);
  }
  std::vector<std::string> components = HostPathComponents(path);
  // A path that ends in "/" names the directory itself.
  bool directory = components.empty() || path.back() == '/';
  std::size_t directories = directory ? components.size() : components.size() - 1;
  if (Refusal refusal = WalkDirectories(held, components, directories, Spelling::IgnoringCase);
      refusal.Kind != HostRefusal::None) {
    return Ended(refusal);
  }
  LastStep step{flags, creation, create, {}};
  return OpenLast(held, directory ? "." : components.back(), Spelling::IgnoringCase, step);
}

}  // namespace

HostWalk WalkHostPath(const std::string& path, int flags, HostCreation creation, Location create) {
  return Walk(path, flags, creation, create, HostCalls.Geteuid() == 0);
}

HostWalk WalkHostPathForNames(const std::string& path, int flags) {
  return Walk(path, flags, HostCreation::Never, {0, 0}, false);
}

std::vector<std::string> SpellHostComponents(const std::string& base,
                                             std::vector<std::string> components) {
  HeldDirectory held;
  bool relative = !base.empty() && base.front() != '/';
  std::vector<std::string> below = HostPathComponents(base);
  if (StartAt(held, relative ? "." : "/").Kind != HostRefusal::None ||
      WalkDirectories(held, below, below.size(), Spelling::Exact).Kind != HostRefusal::None) {
    return components;
  }
  for (std::size_t index = 0; index + 1 < components.size(); ++index) {
    if (WalkDirectory(held, components[index], Spelling::IgnoringCase).Kind != HostRefusal::None) {
      return components;
    }
  }
  if (!components.empty()) {
    const int directory = held.Top();
    struct stat status;
    TrySpelled(directory, components.back(), Spelling::IgnoringCase,
               [directory, &status](const std::string& spelled) {
                 return HostCalls.Fstatat(directory, spelled.c_str(), &status,
                                          AT_SYMLINK_NOFOLLOW);
               });
  }
  return components;
}
