// The look-ups of names: what a path names and whether its links may be followed, by the walk an
// opening makes (host_paths.cpp); the current directory, a canonical path, a directory's names.
#include "host/host_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <new>

#include "host/host_calls.h"
#include "host/host_paths.h"

bool LookAtHostPath(const std::string& path, struct stat& status, HostWalk& walk) {
  walk = WalkHostPath(path, O_PATH);
  status = walk.Status;
  return walk.Refusal == HostRefusal::None;
}

std::int64_t HostPathLength(const std::string& path) {
  struct stat status;
  HostWalk walk;
  return LookAtHostPath(path, status, walk) ? static_cast<std::int64_t>(status.st_size) : 0;
}

bool HostDirectoryExists(const std::string& path) {
  HostWalk walk = WalkHostPathForNames(path, O_PATH);
  return walk.Refusal == HostRefusal::None && S_ISDIR(walk.Status.st_mode);
}

bool AreHostLinksTrusted(const std::string& path) {
  struct stat status;
  HostWalk walk;
  LookAtHostPath(path, status, walk);
  return !walk.Untrusted;
}

bool IdentifyHostPath(const std::string& path, HostFileIdentity& identity) {
  struct stat status;
  HostWalk walk;
  if (!LookAtHostPath(path, status, walk)) return false;
  identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return true;
}

bool ReadHostCurrentDirectory(std::string& directory) {
  char buffer[PATH_MAX];
  if (HostCalls.Getcwd(buffer, sizeof buffer) == nullptr) return false;
  directory = buffer;
  return true;
}

bool ReadHostCanonicalPath(const std::string& path, std::string& canonical) {
  char buffer[PATH_MAX];
  if (HostCalls.Realpath(path.c_str(), buffer) == nullptr) return false;
  canonical = buffer;
  return true;
}

std::vector<std::string> ListHostDirectory(const std::string& directory) {
  std::vector<std::string> names;
  int descriptor = WalkHostPathForNames(directory, O_RDONLY | O_DIRECTORY).Descriptor;
  if (descriptor < 0) return names;
  // The names take memory, which may run out: the descriptor is let go first.
  try {
    ListHeldDirectory(descriptor, names);
  } catch (const std::bad_alloc&) {
    HostCalls.Close(descriptor);
    throw;
  }
  HostCalls.Close(descriptor);
  return names;
}
