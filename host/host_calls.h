// Every system call of the host layer (files, console, clock) goes through one table of named
// entries, as SQLite's Unix layer routes its own: a test can put an entry in place that fails on
// its Nth use with a chosen host error, or takes a write only in part, without leaving the process.
// The entries the signal handler calls point to async-signal-safe functions.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

struct HostCallTable {
  int (*Open)(const char* path, int flags, mode_t mode);
  // Every name of the board is opened below a directory held open (openat), and a link is read
  // through its own descriptor (readlinkat with an empty name).
  int (*Openat)(int directory, const char* name, int flags, mode_t mode);
  ssize_t (*Readlinkat)(int directory, const char* name, char* into, size_t count);
  // The status of an entry below a directory held open, links not followed.
  int (*Fstatat)(int directory, const char* name, struct stat* status, int flags);
  int (*Close)(int descriptor);
  ssize_t (*Read)(int descriptor, void* into, size_t count);
  ssize_t (*Pread)(int descriptor, void* into, size_t count, off_t offset);
  ssize_t (*Write)(int descriptor, const void* from, size_t count);
  ssize_t (*Pwrite)(int descriptor, const void* from, size_t count, off_t offset);
  int (*Fstat)(int descriptor, struct stat* status);
  int (*Stat)(const char* path, struct stat* status);
  int (*Lstat)(const char* path, struct stat* status);
  ssize_t (*Readlink)(const char* path, char* into, size_t count);
  // fcntl with an integer argument (F_GETFD, F_GETFL, F_SETFL), and with a lock.
  int (*Fcntl)(int descriptor, int command, int argument);
  int (*FcntlLock)(int descriptor, int command, struct flock* lock);
  // BSD lock of the whole file (flock), which flock(1) and scripts take.
  int (*Flock)(int descriptor, int operation);
  // lseek, for SEEK_HOLE and SEEK_DATA only: every transfer is positioned.
  off_t (*Lseek)(int descriptor, off_t offset, int whence);
  int (*Ftruncate)(int descriptor, off_t length);
  int (*Fdatasync)(int descriptor);
  int (*Fsync)(int descriptor);
  int (*Isatty)(int descriptor);
  // ioctl TIOCGWINSZ: the terminal's size.
  int (*IoctlWindowSize)(int descriptor, struct winsize* size);
  int (*Tcgetattr)(int descriptor, struct termios* settings);
  int (*Tcsetattr)(int descriptor, int when, const struct termios* settings);
  int (*Tcdrain)(int descriptor);
  int (*Nanosleep)(const struct timespec* length, struct timespec* left);
  int (*ClockGettime)(clockid_t clock, struct timespec* now);
  struct tm* (*LocaltimeR)(const time_t* seconds, struct tm* local);
  int (*Sigaction)(int signal, const struct sigaction* action, struct sigaction* saved);
  int (*Raise)(int signal);
  uid_t (*Geteuid)();
  // Run as root on a board another account owns, the run becomes that account: its entry in the
  // user database (getpwuid_r into the caller's buffer), its groups, then the group and user
  // ids, real, effective and saved alike.
  int (*GetpwuidR)(uid_t user, struct passwd* entry, char* buffer, size_t size,
                   struct passwd** found);
  int (*Getgrouplist)(const char* user, gid_t group, gid_t* groups, int* count);
  int (*Setgroups)(size_t count, const gid_t* groups);
  int (*Setresgid)(gid_t real, gid_t effective, gid_t saved);
  int (*Setresuid)(uid_t real, uid_t effective, uid_t saved);
  char* (*Getcwd)(char* into, size_t count);
  // realpath into a buffer of PATH_MAX bytes.
  char* (*Realpath)(const char* path, char* into);
  // A directory's entries, read through a descriptor held open: getdents64, which (unlike
  // fdopendir) asks nothing else of the descriptor.
  ssize_t (*Getdents64)(int descriptor, void* into, size_t count);
  // What a preflight asks without opening: access for this account (faccessat with
  // AT_EACCESS), a file system's free blocks and inodes, the file-size limit.
  int (*Faccessat)(int directory, const char* path, int mode, int flags);
  int (*Statvfs)(const char* path, struct statvfs* status);
  int (*GetFileSizeLimit)(struct rlimit* limit);
};

// The table in use, and the system's own calls it starts with.
extern HostCallTable HostCalls;
extern const HostCallTable SystemHostCalls;
