// What a preflight asks of a path without opening it: access for this account, whether a missing
// file could be created, room on its file system, and the file-size limit of the process.
#include "host/host_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "host/host_calls.h"
#include "host/host_errors.h"

namespace {

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// As many links as the kernel follows in one path: a longer chain fails the opening with ELOOP
// before its end is ever looked for here.
constexpr int SymbolicLinkLimit = 40;

// The name a missing file is to be created by: the path itself, or for a symbolic link whose
// target does not exist that target, at the end of a chain of links. A relative target is
// taken from the link's directory, as the kernel takes it.
std::string MissingFileName(const std::string& path) {
  std::string name = path;
  for (int hop = 0; hop < SymbolicLinkLimit; ++hop) {
    char target[PATH_MAX];
    ssize_t length = HostCalls.Readlink(name.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) break;
    std::string next(target, static_cast<std::size_t>(length));
    name = next.front() == '/' ? next : DirectoryOf(name) + "/" + next;
  }
  return name;
}

}  // namespace

int HostAccessRefusal(const std::string& path, bool read, bool write) {
  int mode = (read ? R_OK : 0) | (write ? W_OK : 0);
  return HostCalls.Faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

void ProbeHostCreation(const std::string& path, Location where) {
  const std::string directory = DirectoryOf(MissingFileName(path));
  if (HostCalls.Faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    RaiseHostError(errno, HostStep::Create, where);
  }
  struct statvfs disk;
  // A file system without a fixed number of inodes reports none at all.
  if (HostCalls.Statvfs(directory.c_str(), &disk) == 0 && disk.f_files > 0 &&
      disk.f_favail == 0) {
    RaiseHostError(ENOSPC, HostStep::Create, where);
  }
}

bool HostHasRoomFor(const std::string& path, std::int64_t length) {
  struct stat status;
  std::int64_t allocated = 0;
  std::string measured = path;
  if (HostCalls.Stat(path.c_str(), &status) == 0) {
    constexpr std::int64_t StatBlockSize = 512;  // st_blocks counts these, whatever the disk's
    allocated = static_cast<std::int64_t>(status.st_blocks) * StatBlockSize;
  } else {
    measured = DirectoryOf(MissingFileName(path));
  }
  struct statvfs disk;
  if (HostCalls.Statvfs(measured.c_str(), &disk) != 0 || disk.f_blocks == 0 || disk.f_frsize == 0) {
    return true;
  }
  auto block = static_cast<std::int64_t>(disk.f_frsize);
  std::int64_t needed = (length + block - 1) / block * block - allocated;
  // Only the blocks free for anyone count: those a file system keeps back, for the superuser or
  // for its own use (ext4's reserved clusters, which not even root's writes get), are not told
  // apart by statvfs, so a run as root on a disk that is full but for its reserve is warned too.
  return needed <= 0 || static_cast<std::uint64_t>(needed) <= disk.f_bavail * disk.f_frsize;
}

std::int64_t HostFileSizeLimit() {
  struct rlimit limit;
  if (HostCalls.GetFileSizeLimit(&limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(INT64_MAX)) {
    return -1;
  }
  return static_cast<std::int64_t>(limit.rlim_cur);
}
