// File-system calls of the host, and their failures raised as the program's errors.
#include "services/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "services/host_errors.h"

namespace {

// Takes the host error as an argument, so errno is read at the call site before another call can
// change it.
[[noreturn]] void RaiseHost(int hostError, HostStep step, Location where) {
  RaiseError(ErrorNumberFor(hostError, step), where);
}

int OpenFlags(HostAccess access) {
  int mode = access == HostAccess::ReadOnly    ? O_RDONLY
             : access == HostAccess::WriteOnly ? O_WRONLY
                                               : O_RDWR;
  // O_CLOEXEC keeps the descriptor out of programs this process executes. O_NOCTTY keeps a
  // terminal opened by name from becoming the controlling terminal.
  return mode | O_CLOEXEC | O_NOCTTY;
}

}  // namespace

HostOpen OpenHostFile(const std::string& path, HostAccess access) {
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), OpenFlags(access));
  } while (descriptor < 0 && errno == EINTR);
  // errno means something only after a failure, so a successful opening reports 0 instead of a
  // stale value.
  return {descriptor, descriptor < 0 ? errno : 0};
}

int CreateEmptyHostFile(const std::string& path) {
  // O_EXCL turns a file that already exists into the error EEXIST, so a file that appears in the
  // meantime is never opened here. The process's umask narrows 0666.
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) return errno;
  return ::close(descriptor) == 0 ? 0 : errno;
}

bool HostDirectoryExists(const std::string& path) {
  struct stat status;
  // Any failure of stat, a refused search permission included, reads as no directory.
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void RaiseOpenFailure(int hostError, bool configFile, Location where) {
  RaiseHost(hostError, configFile ? HostStep::OpenConfig : HostStep::Open, where);
}

std::int64_t HostFileLength(int descriptor, Location where) {
  struct stat status;
  if (::fstat(descriptor, &status) != 0) RaiseHost(errno, HostStep::Read, where);
  // st_size counts bytes only for a regular file, so a device or pipe has length 0.
  return S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : 0;
}

std::size_t ReadHostAt(int descriptor, std::int64_t offset, void* into, std::size_t count,
                       Location where) {
  ssize_t got;
  do {
    // pread leaves the descriptor's own offset alone, so positioned reads do not disturb the place
    // where ReadHostNext continues.
    got = ::pread(descriptor, into, count, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) RaiseHost(errno, HostStep::Read, where);
  return static_cast<std::size_t>(got);
}

std::size_t ReadHostNext(int descriptor, void* into, std::size_t count, Location where) {
  ssize_t got;
  do {
    got = ::read(descriptor, into, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) RaiseHost(errno, HostStep::Read, where);
  return static_cast<std::size_t>(got);
}

void WriteHostAt(int descriptor, std::int64_t offset, const void* from, std::size_t count,
                 Location where) {
  ssize_t put;
  do {
    put = ::pwrite(descriptor, from, count, static_cast<off_t>(offset));
  } while (put < 0 && errno == EINTR);
  if (put < 0) RaiseHost(errno, HostStep::Write, where);
  // A short write is not resumed: when 300 of 512 bytes fit, those 300 stay in the file and the
  // error is raised.
  if (static_cast<std::size_t>(put) != count) RaiseError(ErrDiskFull, where);
}

void WriteHostNext(int descriptor, const void* from, std::size_t count, Location where) {
  ssize_t put;
  do {
    put = ::write(descriptor, from, count);
  } while (put < 0 && errno == EINTR);
  // errno is not consulted here; a refused write and a short one raise the same error.
  if (put < 0 || static_cast<std::size_t>(put) != count) RaiseError(ErrDeviceIo, where);
}

// EINTR counts as closed and other errors are raised. Either way the caller must drop the number,
// which a later opening may reuse.
void CloseHostFile(int descriptor, Location where) {
  // A failed close still releases the descriptor on Linux, so it is never retried.
  if (::close(descriptor) != 0 && errno != EINTR) RaiseHost(errno, HostStep::Close, where);
}

void DiscardHostFile(int descriptor) { ::close(descriptor); }

HostFileIdentity IdentifyHostFile(int descriptor, Location where) {
  struct stat status;
  if (::fstat(descriptor, &status) != 0) RaiseHost(errno, HostStep::Read, where);
  // Inode numbers repeat across file systems, so the device is needed as well.
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool IsHostCharacterDevice(int descriptor, Location where) {
  struct stat status;
  if (::fstat(descriptor, &status) != 0) RaiseHost(errno, HostStep::Read, where);
  return S_ISCHR(status.st_mode);
}

bool IsHostTerminal(int descriptor) { return ::isatty(descriptor) == 1; }

void SetHostRawOutput(int descriptor, Location where) {
  struct termios settings;
  if (::tcgetattr(descriptor, &settings) != 0) RaiseError(ErrDeviceIo, where);
  // Clearing OPOST stops changes such as LF becoming CR LF. The setting belongs to the terminal,
  // not to this descriptor, so it outlasts the close unless it is put back.
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (::tcsetattr(descriptor, TCSANOW, &settings) != 0) RaiseError(ErrDeviceIo, where);
}

bool ReadHostCurrentDirectory(std::string& directory) {
  char buffer[PATH_MAX];
  // On failure the caller's string keeps its old value.
  if (::getcwd(buffer, sizeof buffer) == nullptr) return false;
  directory = buffer;
  return true;
}

std::vector<std::string> ListHostDirectory(const std::string& directory) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(directory.c_str());
  if (stream == nullptr) return names;
  while (const struct dirent* entry = ::readdir(stream)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(stream);
  // readdir promises no order. The sort compares bytes, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}
