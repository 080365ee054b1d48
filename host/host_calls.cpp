// The system's own calls, as the host layer's table starts with them: the functions of the list's
// third column, where a system function does not fit an entry's type as it is.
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
int FcntlWithLock(int descriptor, int command, struct flock* lock) {
  return ::fcntl(descriptor, command, lock);
}
int StatFile(const char* path, struct stat* status) { return ::stat(path, status); }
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
#define HOST_CALL(name, type, system) .name = system,
#include "host/host_call_list.h"
#undef HOST_CALL
};

// A copy, so replacing one entry leaves SystemHostCalls intact, and assigning from it again puts
// every entry back.
HostCallTable HostCalls = SystemHostCalls;
