// The one list of host calls: each entry's name, its type and the system's own function. It is
// no header of its own: included where HOST_CALL(name, type, system) is defined, it makes the
// table (host_calls.h), the system's entries (host_calls.cpp) and the fault loop's rows, so a
// call added here is in all three. The entries the signal handler calls point to
// async-signal-safe functions.
HOST_CALL(Open, int(const char* path, int flags, mode_t mode), OpenFile)
// Every name of the board is opened below a directory held open (openat), and a link is read
// through its own descriptor (readlinkat with an empty name).
HOST_CALL(Openat, int(int directory, const char* name, int flags, mode_t mode), OpenFileAt)
HOST_CALL(Readlinkat, ssize_t(int directory, const char* name, char* into, size_t count),
          ::readlinkat)
// The status of an entry below a directory held open, links not followed.
HOST_CALL(Fstatat, int(int directory, const char* name, struct stat* status, int flags),
          ::fstatat)
HOST_CALL(Close, int(int descriptor), ::close)
HOST_CALL(Read, ssize_t(int descriptor, void* into, size_t count), ::read)
HOST_CALL(Pread, ssize_t(int descriptor, void* into, size_t count, off_t offset), ::pread)
HOST_CALL(Write, ssize_t(int descriptor, const void* from, size_t count), ::write)
HOST_CALL(Pwrite, ssize_t(int descriptor, const void* from, size_t count, off_t offset),
          ::pwrite)
HOST_CALL(Fstat, int(int descriptor, struct stat* status), FstatFile)
HOST_CALL(Stat, int(const char* path, struct stat* status), StatFile)
HOST_CALL(Readlink, ssize_t(const char* path, char* into, size_t count), ::readlink)
// fcntl with an integer argument (F_GETFD, F_GETFL, F_SETFL), and with a lock.
HOST_CALL(Fcntl, int(int descriptor, int command, int argument), FcntlInteger)
HOST_CALL(FcntlLock, int(int descriptor, int command, struct flock* lock), FcntlWithLock)
// BSD lock of the whole file (flock), which flock(1) and scripts take.
HOST_CALL(Flock, int(int descriptor, int operation), ::flock)
// lseek, for SEEK_HOLE and SEEK_DATA only: every transfer is positioned.
HOST_CALL(Lseek, off_t(int descriptor, off_t offset, int whence), ::lseek)
HOST_CALL(Ftruncate, int(int descriptor, off_t length), ::ftruncate)
HOST_CALL(Fdatasync, int(int descriptor), ::fdatasync)
HOST_CALL(Fsync, int(int descriptor), ::fsync)
HOST_CALL(Isatty, int(int descriptor), ::isatty)
// ioctl TIOCGWINSZ: the terminal's size.
HOST_CALL(IoctlWindowSize, int(int descriptor, struct winsize* size), WindowSize)
HOST_CALL(Tcgetattr, int(int descriptor, struct termios* settings), ::tcgetattr)
HOST_CALL(Tcsetattr, int(int descriptor, int when, const struct termios* settings), ::tcsetattr)
HOST_CALL(Tcdrain, int(int descriptor), ::tcdrain)
HOST_CALL(Nanosleep, int(const struct timespec* length, struct timespec* left), ::nanosleep)
HOST_CALL(ClockGettime, int(clockid_t clock, struct timespec* now), ::clock_gettime)
HOST_CALL(LocaltimeR, struct tm*(const time_t* seconds, struct tm* local), ::localtime_r)
HOST_CALL(Sigaction, int(int signal, const struct sigaction* action, struct sigaction* saved),
          SignalAction)
HOST_CALL(Raise, int(int signal), ::raise)
HOST_CALL(Geteuid, uid_t(), ::geteuid)
// Run as root on a board another account owns, the run becomes that account: its entry in the
// user database (getpwuid_r into the caller's buffer), its groups, then the group and user ids,
// real, effective and saved alike.
HOST_CALL(GetpwuidR,
          int(uid_t user, struct passwd* entry, char* buffer, size_t size, struct passwd** found),
          ::getpwuid_r)
HOST_CALL(Getgrouplist, int(const char* user, gid_t group, gid_t* groups, int* count),
          ::getgrouplist)
HOST_CALL(Setgroups, int(size_t count, const gid_t* groups), ::setgroups)
HOST_CALL(Setresgid, int(gid_t real, gid_t effective, gid_t saved), ::setresgid)
HOST_CALL(Setresuid, int(uid_t real, uid_t effective, uid_t saved), ::setresuid)
HOST_CALL(Getcwd, char*(char* into, size_t count), ::getcwd)
// realpath into a buffer of PATH_MAX bytes.
HOST_CALL(Realpath, char*(const char* path, char* into), ::realpath)
// A directory's entries, read through a descriptor held open: getdents64, which (unlike
// fdopendir) asks nothing else of the descriptor.
HOST_CALL(Getdents64, ssize_t(int descriptor, void* into, size_t count), ::getdents64)
// What a preflight asks without opening: access for this account (faccessat with AT_EACCESS),
// a file system's free blocks and inodes, the file-size limit.
HOST_CALL(Faccessat, int(int directory, const char* path, int mode, int flags), ::faccessat)
HOST_CALL(Statvfs, int(const char* path, struct statvfs* status), ::statvfs)
HOST_CALL(GetFileSizeLimit, int(struct rlimit* limit), FileSizeLimit)
