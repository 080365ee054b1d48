// The errno table: each host error at each step it can meet.
#include "host/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "host/error_numbers.h"

namespace {

// Checks ErrorNumberFor in two ways. Rows pins the number expected for chosen pairs of errno and
// step, and the first test walks it. The second test takes its codes from NamedHostErrors instead,
// so a code listed there is checked even when Rows has no entry for it.
struct Row {
  int HostError;
  HostStep Step;
  int Number;
};

// The step can decide the number: ENOENT gives ErrFileNotFound at OpenConfig but ErrPathNotFound
// at Open, and ENOSPC gives ErrTooManyFiles at Create but ErrDiskFull at Write. The two ELOOP rows
// pin the default that the second test compares against.
const Row Rows[] = {
    {EAGAIN, HostStep::Open, ErrPermissionDenied},
    {EWOULDBLOCK, HostStep::Read, ErrPermissionDenied},
    {EBUSY, HostStep::Open, ErrPermissionDenied},
    {ETXTBSY, HostStep::Write, ErrPermissionDenied},
    {EROFS, HostStep::Create, ErrPermissionDenied},
    {EROFS, HostStep::Open, ErrPermissionDenied},
    {EACCES, HostStep::Open, ErrPathFileAccess},
    {EACCES, HostStep::OpenConfig, ErrPathFileAccess},
    {EPERM, HostStep::Write, ErrPathFileAccess},
    {EISDIR, HostStep::Open, ErrPathFileAccess},
    {EMFILE, HostStep::Open, ErrPathFileAccess},
    {ENFILE, HostStep::Create, ErrPathFileAccess},
    {EBADF, HostStep::Write, ErrPathFileAccess},
    {ENOENT, HostStep::OpenConfig, ErrFileNotFound},
    {ENOENT, HostStep::Open, ErrPathNotFound},
    {ENOTDIR, HostStep::Open, ErrPathNotFound},
    {ENOTDIR, HostStep::OpenConfig, ErrPathNotFound},
    {ENOSPC, HostStep::Create, ErrTooManyFiles},
    {EDQUOT, HostStep::Create, ErrTooManyFiles},
    {ENOSPC, HostStep::Write, ErrDiskFull},
    {EDQUOT, HostStep::Write, ErrDiskFull},
    {ENOSPC, HostStep::Close, ErrDiskFull},
    {EFBIG, HostStep::Write, ErrDiskFull},
    {EIO, HostStep::Read, ErrDeviceIo},
    {EIO, HostStep::Close, ErrDeviceIo},
    {ENXIO, HostStep::Open, ErrDeviceUnavailable},
    {ENODEV, HostStep::Open, ErrDeviceUnavailable},
    {ENAMETOOLONG, HostStep::Open, ErrBadFileName},
    {ENOMEM, HostStep::Open, ErrOutOfMemory},
    {ELOOP, HostStep::Open, ErrPathFileAccess},
    {ELOOP, HostStep::OpenConfig, ErrFileNotFound},
};

TEST(ErrorNumberFor, EveryRowOfTheTable) {
  for (const Row& row : Rows) {
    EXPECT_EQ(ErrorNumberFor(row.HostError, row.Step), row.Number)
        << "errno " << row.HostError << " at step " << static_cast<int>(row.Step);
  }
}

// Each code the table names is told apart from the default at one step at least.
TEST(NamedHostErrors, EachChangesTheNumberAtSomeStep) {
  // This code must stay out of NamedHostErrors: compared with itself it would differ at no step,
  // and the test would fail.
  constexpr int Unnamed = ELOOP;
  for (int hostError : NamedHostErrors()) {
    bool named = false;
    for (HostStep step : {HostStep::OpenConfig, HostStep::Open, HostStep::Create, HostStep::Read,
                          HostStep::Write, HostStep::Close}) {
      // One differing step is enough. By the rows above, EACCES equals ELOOP at Open, both
      // ErrPathFileAccess, but differs at OpenConfig, where ELOOP gives ErrFileNotFound.
      named = named || ErrorNumberFor(hostError, step) != ErrorNumberFor(Unnamed, step);
    }
    EXPECT_TRUE(named) << "errno " << hostError;
  }
}

}  // namespace
