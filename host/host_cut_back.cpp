// Where the data ends of a file that was cut short under the run and grown again by a write: the
// hole the write left, and the zeros the cut left in its last block.
#include "host/host_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/host_calls.h"
#include "host/host_errors.h"

namespace {

// The allocation block a cut zero-fills the rest of; a file system that names none is taken to
// have the common 4096-byte block.
std::int64_t HostBlockSize(int descriptor, Location where) {
  constexpr std::int64_t CommonBlockSize = 4096;
  struct stat status;
  if (HostCalls.Fstat(descriptor, &status) != 0) RaiseHostError(errno, HostStep::Read, where);
  return status.st_blksize > 0 ? static_cast<std::int64_t>(status.st_blksize) : CommonBlockSize;
}

std::int64_t SeekHost(int descriptor, std::int64_t offset, int whence, Location where) {
  off_t at = HostCalls.Lseek(descriptor, static_cast<off_t>(offset), whence);
  if (at < 0 && errno != ENXIO) RaiseHostError(errno, HostStep::Read, where);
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
