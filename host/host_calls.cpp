// The system's own calls, as the host layer's table starts with them.
#include "host/host_calls.h"

#include <grp.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int OpenFileAt(int directory, const char* name, int flags, mode_t mode) {
  return ::openat(directory, name, flags, mode);
}
int FcntlInteger(int descriptor, int command, int argument) {
  return ::fcntl(descriptor, command, argument);
}
int FcntlLock(int descriptor, int command, struct flock* lock) {
  return ::fcntl(descriptor, command, lock);
}
int StatFile(const char* path, struct stat* status) { return ::stat(path, status); }
int LstatFile(const char* path, struct stat* status) { return ::lstat(path, status); }
int FstatFile(int descriptor, struct stat* status) { return ::fstat(descriptor, status); }
int WindowSize(int descriptor, struct winsize* size) {
  return ::ioctl(descriptor, TIOCGWINSZ, size);
}
int SignalAction(int signal, const struct sigaction* action, struct sigaction* saved) {
  return ::sigaction(signal, action, saved);
}

int FileSizeLimit(struct rlimit* limit) { return ::getrlimit(RLIMIT_FSIZE, limit); }

}  // namespace

const HostCallTable SystemHostCalls{
    .Open = OpenFile,
    .Openat = OpenFileAt,
    .Readlinkat = ::readlinkat,
    .Fstatat = ::fstatat,
    .Close = ::close,
    .Read = ::read,
    .Pread = ::pread,
    .Write = ::write,
    .Pwrite = ::pwrite,
    .Fstat = FstatFile,
    .Stat = StatFile,
    .Lstat = LstatFile,
    .Readlink = ::readlink,
    .Fcntl = FcntlInteger,
    .FcntlLock = FcntlLock,
    .Flock = ::flock,
    .Lseek = ::lseek,
    .Ftruncate = ::ftruncate,
    .Fdatasync = ::fdatasync,
    .Fsync = ::fsync,
    .Isatty = ::isatty,
    .IoctlWindowSize = WindowSize,
    .Tcgetattr = ::tcgetattr,
    .Tcsetattr = ::tcsetattr,
    .Tcdrain = ::tcdrain,
    .Nanosleep = ::nanosleep,
    .ClockGettime = ::clock_gettime,
    .LocaltimeR = ::localtime_r,
    .Sigaction = SignalAction,
    .Raise = ::raise,
    .Geteuid = ::geteuid,
    .GetpwuidR = ::getpwuid_r,
    .Getgrouplist = ::getgrouplist,
    .Setgroups = ::setgroups,
    .Setresgid = ::setresgid,
    .Setresuid = ::setresuid,
    .Getcwd = ::getcwd,
    .Realpath = ::realpath,
    .Getdents64 = ::getdents64,
    .Faccessat = ::faccessat,
    .Statvfs = ::statvfs,
    .GetFileSizeLimit = FileSizeLimit,
};

HostCallTable HostCalls = SystemHostCalls;
