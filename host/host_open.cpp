// Openings of the board's files, the kinds of file each may be, and their closes: every opening
// walks its path from descriptors held open (host_paths.cpp).
#include "host/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/host_calls.h"
#include "host/host_errors.h"
#include "host/host_paths.h"

bool OpenMissingStandardDescriptors() {
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (HostCalls.Fcntl(standard, F_GETFD, 0) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one.
    int descriptor = HostCalls.Open("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    if (descriptor != standard) return false;
  }
  return true;
}

int OpenHostByName(const std::string& path, int flags) {
  return Uninterrupted([&] { return HostCalls.Open(path.c_str(), flags, 0); });
}

namespace {

int OpenFlags(HostAccess access) {
  int mode = access == HostAccess::ReadOnly    ? O_RDONLY
             : access == HostAccess::WriteOnly ? O_WRONLY
                                               : O_RDWR;
  return mode | O_CLOEXEC | O_NOCTTY;
}

// False for a kind the caller does not allow, and for the kinds no caller allows.
bool KindOf(int descriptor, HostKinds kinds, HostFileKind& kind) {
  struct stat status;
  if (HostCalls.Fstat(descriptor, &status) != 0) return false;
  if (S_ISREG(status.st_mode)) {
    kind = HostFileKind::Regular;
    return true;
  }
  if (kinds == HostKinds::RegularOnly) return false;
  if (S_ISCHR(status.st_mode)) {
    kind = HostFileKind::CharacterDevice;
    return true;
  }
  if (S_ISFIFO(status.st_mode)) {
    kind = HostFileKind::Fifo;
    return true;
  }
  return false;
}

}  // namespace

HostOpen OpenHostFile(const std::string& path, HostAccess access, HostKinds kinds,
                      HostCreation creation, Location create) {
  HostWalk walk = WalkHostPath(path, OpenFlags(access) | O_NONBLOCK, creation, create);
  if (walk.Descriptor < 0) return {-1, walk.HostError, walk.Refusal};
  int descriptor = walk.Descriptor;
  HostFileKind kind = HostFileKind::Regular;
  if (!KindOf(descriptor, kinds, kind)) {
    HostCalls.Close(descriptor);
    return {-1, HostNotAFileError, HostRefusal::Other};
  }
  if (kind == HostFileKind::Fifo && access != HostAccess::WriteOnly) {
    // Opened for reading too, a FIFO is its own reader and would swallow the entry.
    HostCalls.Close(descriptor);
    return OpenHostFile(path, HostAccess::WriteOnly, kinds);
  }
  int flags = HostCalls.Fcntl(descriptor, F_GETFL, 0);
  if (flags < 0 || HostCalls.Fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int hostError = errno;
    HostCalls.Close(descriptor);
    return {-1, hostError, HostRefusal::Other};
  }
  return {descriptor, 0, HostRefusal::None, kind};
}

bool GrantsWriteOnly(const std::string& path, HostKinds kinds, int& hostError, Location close) {
  HostOpen writeOnly = OpenHostFile(path, HostAccess::WriteOnly, kinds);
  hostError = writeOnly.HostError;
  if (writeOnly.Refusal != HostRefusal::None) return false;
  CloseHostFile(writeOnly.Descriptor, close);
  return true;
}

HostOpen ProbeHostFile(const std::string& path, HostKinds kinds) {
  struct stat status;
  HostWalk walk;
  if (!LookAtHostPath(path, status, walk)) return {-1, walk.HostError, walk.Refusal};
  HostOpen found;
  if (S_ISREG(status.st_mode)) return found;
  bool other = S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode);
  if (kinds == HostKinds::RegularOnly || !other) return {-1, HostNotAFileError, HostRefusal::Other};
  found.Kind = S_ISCHR(status.st_mode) ? HostFileKind::CharacterDevice : HostFileKind::Fifo;
  return found;
}

void RaiseOpenFailure(int hostError, bool configFile, Location where) {
  RaiseHostError(hostError, configFile ? HostStep::OpenConfig : HostStep::Open, where);
}

void CloseHostFile(int descriptor, Location where) {
  // A failed close still releases the descriptor on Linux, so it is never retried.
  if (HostCalls.Close(descriptor) != 0 && errno != EINTR) {
    RaiseHostError(errno, HostStep::Close, where);
  }
}

void DiscardHostFile(int descriptor) { HostCalls.Close(descriptor); }

HostFileIdentity IdentifyHostFile(int descriptor, Location where) {
  struct stat status;
  if (HostCalls.Fstat(descriptor, &status) != 0) RaiseHostError(errno, HostStep::Read, where);
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool ReadHostFileStart(const std::string& path, std::size_t limit, std::string& bytes) {
  // Never waiting, and left so: reads of a regular file do not heed it.
  int descriptor = WalkHostPath(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK).Descriptor;
  if (descriptor < 0) return false;
  struct stat status;
  bool regular = HostCalls.Fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  bytes.assign(regular ? limit : 0, '\0');
  std::size_t got = 0;
  ssize_t read = regular ? 1 : -1;
  while (got < limit && read > 0) {
    read = Uninterrupted(
        [&] { return HostCalls.Read(descriptor, bytes.data() + got, limit - got); });
    if (read > 0) got += static_cast<std::size_t>(read);
  }
  HostCalls.Close(descriptor);
  bytes.resize(got);
  return read >= 0;
}
