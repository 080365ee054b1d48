// The locks of an opened file, both kinds at once, and what another opening holds: asked of the
// kernel, and of its table of locks for the BSD locks that cannot be asked after.
#include "host/host_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/host_calls.h"
#include "host/host_errors.h"
#include "host/host_paths.h"

namespace {

// A file system that cannot lock says so in one of three ways: NFS without its lock service and
// FUSE file systems with ENOLCK, others with EINVAL or EOPNOTSUPP.
bool CannotLock(int hostError) {
  return hostError == ENOLCK || hostError == EINVAL || hostError == EOPNOTSUPP;
}

HostLock LockOutcome(int result, Location where) {
  if (result == 0) return HostLock::Taken;
  if (errno == EAGAIN || errno == EACCES) return HostLock::Held;
  if (CannotLock(errno)) return HostLock::Unsupported;
  RaiseHostError(errno, HostStep::Open, where);
}

HostLock TryOpenFileLock(int descriptor, bool exclusive, Location where) {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;  // start 0 and length 0: the whole file, however it grows
  int result = Uninterrupted([&] { return HostCalls.FcntlLock(descriptor, F_OFD_SETLK, &lock); });
  return LockOutcome(result, where);
}

HostLock TryBsdLock(int descriptor, bool exclusive, Location where) {
  int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int result = Uninterrupted([&] { return HostCalls.Flock(descriptor, operation); });
  return LockOutcome(result, where);
}

}  // namespace

HostLock TryLockHostFile(int descriptor, bool exclusive, Location where) {
  HostLock openFile = TryOpenFileLock(descriptor, exclusive, where);
  if (openFile == HostLock::Held) return openFile;
  HostLock bsd = TryBsdLock(descriptor, exclusive, where);
  if (bsd == HostLock::Held) return bsd;
  return openFile == HostLock::Unsupported ? openFile : bsd;
}

namespace {

constexpr const char* KernelLockTable = "/proc/locks";

// Whether a BSD lock of another process is on the file: such locks cannot be asked after without
// taking one, so the kernel's table of locks is read, where each lists its device and inode.
bool IsBsdLockHeldElsewhere(int descriptor) {
  struct stat status;
  if (HostCalls.Fstat(descriptor, &status) != 0) return false;
  int table = OpenHostByName(KernelLockTable, O_RDONLY | O_CLOEXEC);
  if (table < 0) return false;
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = Uninterrupted([&] { return HostCalls.Read(table, chunk, sizeof chunk); })) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  HostCalls.Close(table);
  char file[64];
  std::snprintf(file, sizeof file, " %02x:%02x:%llu ", major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // A waiter's line has "->" before the kind: it holds nothing yet.
    if (line.find(" FLOCK ") != std::string_view::npos &&
        line.find("->") == std::string_view::npos && line.find(file) != std::string_view::npos) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

bool CanSeeBsdLocks() {
  int table = OpenHostByName(KernelLockTable, O_RDONLY | O_CLOEXEC);
  if (table < 0) return false;
  HostCalls.Close(table);
  return true;
}

HostLock ProbeHostLock(int descriptor, Location where) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int result = Uninterrupted([&] { return HostCalls.FcntlLock(descriptor, F_OFD_GETLK, &lock); });
  if (result != 0) {
    if (CannotLock(errno)) return HostLock::Unsupported;
    RaiseHostError(errno, HostStep::Open, where);
  }
  if (lock.l_type != F_UNLCK || IsBsdLockHeldElsewhere(descriptor)) return HostLock::Held;
  return HostLock::Taken;
}
