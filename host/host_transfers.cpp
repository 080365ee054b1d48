// The transfers of an open file: its length, positioned and sequential reads and writes, the
// sync that puts them on the medium, a cut, and the put-back of a write that failed.
#include "host/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/host_calls.h"
#include "host/host_errors.h"

// Carries the bytes of an open descriptor through the `HostCalls` table, in two manners. Reads,
// the length, the cut and the sync raise a host error at the caller's location, while
// `WriteHostAt` and `WriteHostInOne` hand back a byte count with an error number, so that a caller
// can still put the file back with `RestoreHostFile`. Positioned transfers leave the descriptor's
// own position alone; the sequential ones move it. A short count is no error except in
// `WriteHostNext`.
std::int64_t HostFileLength(int descriptor, Location where) {
  struct stat status;
  if (HostCalls.Fstat(descriptor, &status) != 0) RaiseHostError(errno, HostStep::Read, where);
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
  if (got < 0) RaiseHostError(errno, HostStep::Read, where);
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

// Asking for 128 bytes at offset 100 of a 150-byte file returns 50, and at or past the end 0, so
// the caller must compare the count.
std::size_t ReadHostAt(int descriptor, std::int64_t offset, void* into, std::size_t count,
                       Location where) {
  ssize_t got = HostCalls.Pread(descriptor, into, count, static_cast<off_t>(offset));
  // Nothing that could change errno may come between the failed call and this one, as the retry
  // starts from that failure.
  if (got < 0) return RetryReadHostAt(descriptor, offset, into, count, where);
  return static_cast<std::size_t>(got);
}

std::size_t ReadHostNext(int descriptor, void* into, std::size_t count, Location where) {
  ssize_t got = Uninterrupted([&] { return HostCalls.Read(descriptor, into, count); });
  if (got < 0) RaiseHostError(errno, HostStep::Read, where);
  return static_cast<std::size_t>(got);
}

// A closed descriptor gives EBADF too, so the answer holds only for one known to be open.
bool IsReadOnlyRefusal(int hostError) { return hostError == EBADF; }

int WriteOnlyReadError() { return ErrorNumberFor(EBADF, HostStep::Read); }

int WriteFailureNumber(int hostError) { return ErrorNumberFor(hostError, HostStep::Write); }

HostWrite WriteHostAt(int descriptor, std::int64_t offset, const void* from, std::size_t count) {
  ssize_t put = HostCalls.Pwrite(descriptor, from, count, static_cast<off_t>(offset));
  if (put < 0) return RetryWriteHostAt(descriptor, offset, from, count);
  return {static_cast<std::size_t>(put), 0};
}

// A short write raises the same error as a refused one, and the bytes already taken stay written.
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
  // F_SETFL replaces the status flags, so the present ones are read first and kept; O_APPEND would
  // otherwise be lost.
  if (flags < 0 || HostCalls.Fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) {
    RaiseHostError(errno, HostStep::Open, where);
  }
}

// EWOULDBLOCK is EAGAIN on Linux.
bool IsNoRoomYetRefusal(int hostError) { return hostError == EAGAIN; }

void SyncHostFile(int descriptor, Location where) {
  int result = Uninterrupted([&] {
    // A terminal line has no medium to sync, so the wait there is until its output has been sent.
    return HostCalls.Isatty(descriptor) == 1 ? HostCalls.Tcdrain(descriptor)
                                             : HostCalls.Fdatasync(descriptor);
  });
  // fdatasync gives EINVAL for a descriptor that cannot be synced, such as a pipe, and that passes
  // as done.
  if (result != 0 && errno != EINVAL) RaiseHostError(errno, HostStep::Write, where);
}

void RestoreHostFile(int descriptor, std::int64_t length, std::int64_t offset,
                     std::string_view overwritten) {
  struct stat status;
  // Only a file that grew is cut, say from 1030 bytes back to 1000; ftruncate on a shorter one
  // would pad it with zeros.
  if (HostCalls.Fstat(descriptor, &status) == 0 && status.st_size > length) {
    Uninterrupted([&] { return HostCalls.Ftruncate(descriptor, static_cast<off_t>(length)); });
  }
  if (!overwritten.empty()) {
    WriteHostAt(descriptor, offset, overwritten.data(), overwritten.size());
  }
  Uninterrupted([&] { return HostCalls.Fdatasync(descriptor); });
}

// The descriptor's position does not move with the cut.
void TruncateHostFile(int descriptor, std::int64_t length, Location where) {
  int result =
      Uninterrupted([&] { return HostCalls.Ftruncate(descriptor, static_cast<off_t>(length)); });
  if (result != 0) RaiseHostError(errno, HostStep::Write, where);
}
