// File-system and terminal calls of the host, and their failures raised as the program's errors.
// Each call goes through the table of host calls.
#include "host/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <string_view>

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

namespace {

[[noreturn]] void RaiseHost(int hostError, HostStep step, Location where) {
  RaiseError(ErrorNumberFor(hostError, step), where);
}

int OpenFlags(HostAccess access) {
  int mode = access == HostAccess::ReadOnly    ? O_RDONLY
             : access == HostAccess::WriteOnly ? O_WRONLY
                                               : O_RDWR;
  return mode | O_CLOEXEC | O_NOCTTY;
}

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

constexpr int NotAFile = HostNotAFileError;

HostWalk Walk(const std::string& path, int flags, HostCreation creation = HostCreation::Never,
              Location create = {0, 0}) {
  return WalkHostPath(path, flags, creation, create);
}

// What a look at the path finds, by the walk an opening makes: false, with the walk's refusal,
// when it finds nothing.
bool LookAtHostPath(const std::string& path, struct stat& status, HostWalk& walk) {
  walk = Walk(path, O_PATH);
  status = walk.Status;
  return walk.Refusal == HostRefusal::None;
}

// An opening made again while a signal interrupts it; -1 with errno when it fails.
int OpenHost(const std::string& path, int flags, mode_t mode = 0) {
  return Uninterrupted([&] { return HostCalls.Open(path.c_str(), flags, mode); });
}

int OpenWithoutWaiting(const std::string& path, int flags) {
  return OpenHost(path, flags | O_NONBLOCK);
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

bool SpeedConstant(long speed, speed_t& constant) {
  struct Pair {
    long Speed;
    speed_t Constant;
  };
  static constexpr Pair Speeds[] = {
      {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const Pair& pair : Speeds) {
    if (pair.Speed == speed) {
      constant = pair.Constant;
      return true;
    }
  }
  return false;
}

void ApplySerialOptions(struct termios& settings, const SerialOptions& options, speed_t speed) {
  if (options.Speed != 0) {
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
  }
  if (options.Parity != 0) {
    settings.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (options.Parity) {
      case 'E':
        settings.c_cflag |= PARENB;
        break;
      case 'O':
        settings.c_cflag |= PARENB | PARODD;
        break;
      case 'M':
        settings.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
      case 'S':
        settings.c_cflag |= PARENB | CMSPAR;
        break;
      default:
        break;
    }
  }
  if (options.DataBits != 0) {
    static constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    settings.c_cflag |= Sizes[options.DataBits - 5];
  }
  if (options.StopBits == 1) settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  if (options.StopBits == 2) settings.c_cflag |= CSTOPB;
  // Output only: no carrier, no handshake and no translation stands between a line and the port.
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
}

}  // namespace

HostOpen OpenHostFile(const std::string& path, HostAccess access, HostKinds kinds,
                      HostCreation creation, Location create) {
  HostWalk walk = Walk(path, OpenFlags(access) | O_NONBLOCK, creation, create);
  if (walk.Descriptor < 0) return {-1, walk.HostError, walk.Refusal};
  int descriptor = walk.Descriptor;
  HostFileKind kind = HostFileKind::Regular;
  if (!KindOf(descriptor, kinds, kind)) {
    HostCalls.Close(descriptor);
    return {-1, NotAFile, HostRefusal::Other};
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
  if (kinds == HostKinds::RegularOnly || !other) return {-1, NotAFile, HostRefusal::Other};
  found.Kind = S_ISCHR(status.st_mode) ? HostFileKind::CharacterDevice : HostFileKind::Fifo;
  return found;
}

std::int64_t HostPathLength(const std::string& path) {
  struct stat status;
  HostWalk walk;
  return LookAtHostPath(path, status, walk) ? static_cast<std::int64_t>(status.st_size) : 0;
}

int HostAccessRefusal(const std::string& path, bool read, bool write) {
  int mode = (read ? R_OK : 0) | (write ? W_OK : 0);
  return HostCalls.Faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

void ProbeHostCreation(const std::string& path, Location where) {
  const std::string directory = DirectoryOf(MissingFileName(path));
  if (HostCalls.Faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    RaiseHost(errno, HostStep::Create, where);
  }
  struct statvfs disk;
  // A file system without a fixed number of inodes reports none at all.
  if (HostCalls.Statvfs(directory.c_str(), &disk) == 0 && disk.f_files > 0 &&
      disk.f_favail == 0) {
    RaiseHost(ENOSPC, HostStep::Create, where);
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
  RaiseHost(errno, HostStep::Open, where);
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
  int table = OpenHost(KernelLockTable, O_RDONLY | O_CLOEXEC);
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
  int table = OpenHost(KernelLockTable, O_RDONLY | O_CLOEXEC);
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
    RaiseHost(errno, HostStep::Open, where);
  }
  if (lock.l_type != F_UNLCK || IsBsdLockHeldElsewhere(descriptor)) return HostLock::Held;
  return HostLock::Taken;
}

void PauseHost(int milliseconds) {
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  Uninterrupted([&] { return HostCalls.Nanosleep(&left, &left); });
}

void SyncHostFile(int descriptor, Location where) {
  int result = Uninterrupted([&] {
    return HostCalls.Isatty(descriptor) == 1 ? HostCalls.Tcdrain(descriptor)
                                             : HostCalls.Fdatasync(descriptor);
  });
  if (result != 0 && errno != EINVAL) RaiseHost(errno, HostStep::Write, where);
}

bool HostDirectoryExists(const std::string& path) {
  HostWalk walk = WalkHostPathForNames(path, O_PATH);
  return walk.Refusal == HostRefusal::None && S_ISDIR(walk.Status.st_mode);
}

void RaiseOpenFailure(int hostError, bool configFile, Location where) {
  RaiseHost(hostError, configFile ? HostStep::OpenConfig : HostStep::Open, where);
}

std::int64_t HostFileLength(int descriptor, Location where) {
  struct stat status;
  if (HostCalls.Fstat(descriptor, &status) != 0) RaiseHost(errno, HostStep::Read, where);
  return S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : 0;
}

namespace {

// A positioned transfer whose first try failed (-1, its errno still set), made again while a
// signal interrupts it. Kept apart from the first try, so that the sweep's transfers inline down
// to the call itself and no frame of this layer is left to return through after each system call.
[[gnu::noinline, gnu::cold]] std::size_t RetryReadHostAt(int descriptor, std::int64_t offset,
                                                         void* into, std::size_t count,
                                                         Location where) {
  ssize_t got = Uninterrupted(
      [&] { return HostCalls.Pread(descriptor, into, count, static_cast<off_t>(offset)); },
      ssize_t{-1});
  if (got < 0) RaiseHost(errno, HostStep::Read, where);
  return static_cast<std::size_t>(got);
}

[[gnu::noinline, gnu::cold]] HostWrite RetryWriteHostAt(int descriptor, std::int64_t offset,
                                                        const void* from, std::size_t count) {
  ssize_t put = Uninterrupted(
      [&] { return HostCalls.Pwrite(descriptor, from, count, static_cast<off_t>(offset)); },
      ssize_t{-1});
  if (put < 0) return {0, errno};
  return {static_cast<std::size_t>(put), 0};
}

}  // namespace

std::size_t ReadHostAt(int descriptor, std::int64_t offset, void* into, std::size_t count,
                       Location where) {
  ssize_t got = HostCalls.Pread(descriptor, into, count, static_cast<off_t>(offset));
  if (got < 0) return RetryReadHostAt(descriptor, offset, into, count, where);
  return static_cast<std::size_t>(got);
}

std::size_t ReadHostNext(int descriptor, void* into, std::size_t count, Location where) {
  ssize_t got = Uninterrupted([&] { return HostCalls.Read(descriptor, into, count); });
  if (got < 0) RaiseHost(errno, HostStep::Read, where);
  return static_cast<std::size_t>(got);
}

bool IsReadOnlyRefusal(int hostError) { return hostError == EBADF; }

int WriteOnlyReadError() { return ErrorNumberFor(EBADF, HostStep::Read); }

int WriteFailureNumber(int hostError) { return ErrorNumberFor(hostError, HostStep::Write); }

HostWrite WriteHostAt(int descriptor, std::int64_t offset, const void* from, std::size_t count) {
  ssize_t put = HostCalls.Pwrite(descriptor, from, count, static_cast<off_t>(offset));
  if (put < 0) return RetryWriteHostAt(descriptor, offset, from, count);
  return {static_cast<std::size_t>(put), 0};
}

void WriteHostNext(int descriptor, const void* from, std::size_t count, Location where) {
  ssize_t put = Uninterrupted([&] { return HostCalls.Write(descriptor, from, count); });
  if (put < 0 || static_cast<std::size_t>(put) != count) RaiseError(ErrDeviceIo, where);
}

HostWrite WriteHostInOne(int descriptor, const void* from, std::size_t count) {
  ssize_t put = Uninterrupted([&] { return HostCalls.Write(descriptor, from, count); });
  if (put < 0) return {0, errno};
  return {static_cast<std::size_t>(put), 0};
}

void StopHostWritesWaiting(int descriptor, Location where) {
  int flags = HostCalls.Fcntl(descriptor, F_GETFL, 0);
  if (flags < 0 || HostCalls.Fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) {
    RaiseHost(errno, HostStep::Open, where);
  }
}

// EWOULDBLOCK is EAGAIN on Linux.
bool IsNoRoomYetRefusal(int hostError) { return hostError == EAGAIN; }

void RestoreHostFile(int descriptor, std::int64_t length, std::int64_t offset,
                     std::string_view overwritten) {
  struct stat status;
  if (HostCalls.Fstat(descriptor, &status) == 0 && status.st_size > length) {
    Uninterrupted([&] { return HostCalls.Ftruncate(descriptor, static_cast<off_t>(length)); });
  }
  if (!overwritten.empty()) {
    WriteHostAt(descriptor, offset, overwritten.data(), overwritten.size());
  }
  Uninterrupted([&] { return HostCalls.Fdatasync(descriptor); });
}

void TruncateHostFile(int descriptor, std::int64_t length, Location where) {
  int result =
      Uninterrupted([&] { return HostCalls.Ftruncate(descriptor, static_cast<off_t>(length)); });
  if (result != 0) RaiseHost(errno, HostStep::Write, where);
}

namespace {

// The allocation block a cut zero-fills the rest of; a file system that names none is taken to
// have the common 4096-byte block.
std::int64_t HostBlockSize(int descriptor, Location where) {
  constexpr std::int64_t CommonBlockSize = 4096;
  struct stat status;
  if (HostCalls.Fstat(descriptor, &status) != 0) RaiseHost(errno, HostStep::Read, where);
  return status.st_blksize > 0 ? static_cast<std::int64_t>(status.st_blksize) : CommonBlockSize;
}

std::int64_t SeekHost(int descriptor, std::int64_t offset, int whence, Location where) {
  off_t at = HostCalls.Lseek(descriptor, static_cast<off_t>(offset), whence);
  if (at < 0 && errno != ENXIO) RaiseHost(errno, HostStep::Read, where);
  return static_cast<std::int64_t>(at);
}

// The start of the hole that ends in the block of the write at the offset, or -1 when data runs
// up to the write. A hole further down, with data after it below the write's block, is the
// file's own and is no hole the write left.
std::int64_t HoleBelow(int descriptor, std::int64_t offset, std::int64_t blockSize,
                       Location where) {
  std::int64_t writeBlock = offset / blockSize * blockSize;
  std::int64_t from = 0;
  for (;;) {
    std::int64_t hole = SeekHost(descriptor, from, SEEK_HOLE, where);
    if (hole < 0 || hole >= offset) return -1;
    std::int64_t data = SeekHost(descriptor, hole, SEEK_DATA, where);
    if (data < 0 || data >= writeBlock) return hole;
    from = data;
  }
}

bool AllZero(int descriptor, std::int64_t from, std::int64_t to, Location where) {
  char bytes[512];
  while (from < to) {
    std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(to - from, sizeof bytes));
    std::size_t got = ReadHostAt(descriptor, from, bytes, count, where);
    if (got == 0) return false;
    if (std::any_of(bytes, bytes + got, [](char byte) { return byte != 0; })) return false;
    from += static_cast<std::int64_t>(got);
  }
  return true;
}

}  // namespace

std::int64_t HostDataEndBelow(int descriptor, std::int64_t offset, std::int64_t unit,
                              Location where) {
  std::int64_t blockSize = HostBlockSize(descriptor, where);
  std::int64_t hole = HoleBelow(descriptor, offset, blockSize, where);
  std::int64_t end = hole >= 0 ? hole : offset;
  // The walk stays in the block where the growth starts: the block the cut zero-filled, which
  // the hole starts after, or without a hole the write's own block. Below it a unit of zeros is
  // as likely a real record as zeros the cut left, and a real record is never cut off.
  std::int64_t growthByte = hole >= 0 ? std::max<std::int64_t>(0, hole - 1) : offset;
  std::int64_t lowest = growthByte / blockSize * blockSize;
  std::int64_t unitStart = end / unit * unit;
  if (unitStart < lowest || !AllZero(descriptor, unitStart, end, where)) return end;
  end = unitStart;
  while (end - unit >= lowest && AllZero(descriptor, end - unit, end, where)) end -= unit;
  return end;
}

bool AreHostLinksTrusted(const std::string& path) {
  struct stat status;
  HostWalk walk;
  LookAtHostPath(path, status, walk);
  return !walk.Untrusted;
}

void CloseHostFile(int descriptor, Location where) {
  // A failed close still releases the descriptor on Linux, so it is never retried.
  if (HostCalls.Close(descriptor) != 0 && errno != EINTR) RaiseHost(errno, HostStep::Close, where);
}

void DiscardHostFile(int descriptor) { HostCalls.Close(descriptor); }

HostFileIdentity IdentifyHostFile(int descriptor, Location where) {
  struct stat status;
  if (HostCalls.Fstat(descriptor, &status) != 0) RaiseHost(errno, HostStep::Read, where);
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool IdentifyHostPath(const std::string& path, HostFileIdentity& identity) {
  struct stat status;
  HostWalk walk;
  if (!LookAtHostPath(path, status, walk)) return false;
  identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return true;
}

bool IsHostTerminal(int descriptor) { return HostCalls.Isatty(descriptor) == 1; }

std::uint64_t SetHostRawOutput(int descriptor, Location where) {
  struct termios settings;
  if (HostCalls.Tcgetattr(descriptor, &settings) != 0) RaiseError(ErrDeviceIo, where);
  std::uint64_t before = settings.c_oflag;
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (HostCalls.Tcsetattr(descriptor, TCSANOW, &settings) != 0) RaiseError(ErrDeviceIo, where);
  return before;
}

bool RestoreHostOutput(int descriptor, std::uint64_t outputFlags) {
  struct termios settings;
  if (HostCalls.Tcgetattr(descriptor, &settings) != 0) return false;
  settings.c_oflag = static_cast<tcflag_t>(outputFlags);
  return HostCalls.Tcsetattr(descriptor, TCSADRAIN, &settings) == 0;
}

std::string HostSerialDevice(int port) { return "/dev/ttyS" + std::to_string(port - 1); }

bool AreHostSerialOptions(const SerialOptions& options) {
  speed_t speed = B0;
  return options.Speed == 0 || SpeedConstant(options.Speed, speed);
}

int OpenHostSerialPort(int port, const SerialOptions& options, Location where) {
  const std::string device = HostSerialDevice(port);
  if (!AreHostSerialOptions(options)) RaiseError(ErrBadFileName, where);
  speed_t speed = B0;
  if (options.Speed != 0) SpeedConstant(options.Speed, speed);
  int descriptor = OpenWithoutWaiting(device, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    // A port the machine does not have is an unavailable device, not a missing path.
    if (errno == ENOENT) RaiseError(ErrDeviceUnavailable, where);
    RaiseHost(errno, HostStep::Open, where);
  }
  struct termios settings;
  if (HostCalls.Tcgetattr(descriptor, &settings) != 0) {
    DiscardHostFile(descriptor);
    RaiseError(ErrDeviceIo, where);
  }
  ApplySerialOptions(settings, options, speed);
  int flags = HostCalls.Fcntl(descriptor, F_GETFL, 0);
  if (HostCalls.Tcsetattr(descriptor, TCSANOW, &settings) != 0 || flags < 0 ||
      HostCalls.Fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    DiscardHostFile(descriptor);
    RaiseError(ErrDeviceIo, where);
  }
  return descriptor;
}

bool ReadHostFileStart(const std::string& path, std::size_t limit, std::string& bytes) {
  // Never waiting, and left so: reads of a regular file do not heed it.
  int descriptor = Walk(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK).Descriptor;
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
