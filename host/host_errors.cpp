// Host error codes mapped onto the program's error numbers, for every module alike.
#include "host/host_errors.h"

#include <cerrno>

#include "host/error_numbers.h"

namespace {

// The codes the cases below name, kept beside them; EWOULDBLOCK is EAGAIN on Linux.
constexpr int NamedErrors[] = {EAGAIN, EBUSY,  ETXTBSY, EROFS,  EACCES, EPERM,  EISDIR,
                               EMFILE, ENFILE, EBADF,   ENOENT, ENOTDIR, ENOSPC, EDQUOT,
                               EFBIG,  EIO,    ENXIO,   ENODEV, ENAMETOOLONG, ENOMEM};

}  // namespace

std::span<const int> NamedHostErrors() { return NamedErrors; }

void RaiseHostError(int hostError, HostStep step, Location where) {
  RaiseError(ErrorNumberFor(hostError, step), where);
}

int ErrorNumberFor(int hostError, HostStep step) {
  switch (hostError) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EBUSY:
    case ETXTBSY:
    case EROFS:  // the write-protected disk
      return ErrPermissionDenied;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EMFILE:
    case ENFILE:
    case EBADF:
      return ErrPathFileAccess;
    case ENOENT:
      return step == HostStep::OpenConfig ? ErrFileNotFound : ErrPathNotFound;
    case ENOTDIR:
      return ErrPathNotFound;
    case ENOSPC:
    case EDQUOT:
      if (step == HostStep::Create) return ErrTooManyFiles;
      return step == HostStep::Write || step == HostStep::Close ? ErrDiskFull : ErrPathFileAccess;
    case EFBIG:
      return ErrDiskFull;
    case EIO:
      return ErrDeviceIo;
    case ENXIO:
    case ENODEV:
      return ErrDeviceUnavailable;
    case ENAMETOOLONG:
      return ErrBadFileName;
    case ENOMEM:
      return ErrOutOfMemory;
    default:
      // A refusal the table does not name: for the configuration file that is "File not
      // found", for every other file an access error.
      return step == HostStep::OpenConfig ? ErrFileNotFound : ErrPathFileAccess;
  }
}
