// The program's error numbers and the one way a failure travels: raised where it happens,
// carrying its number and the location of the failing step, handled once by the entry point.
// Kept at the bottom of the layers, because the host calls raise them too.
#pragma once

#include <cstdint>
#include <new>

// The step that failed, as "SSSS:OOOO": a segment for each module and an offset for each call
// site inside it. The values are fixed, so the same failure shows the same location on every run.
struct Location {
  std::uint16_t Segment;
  std::uint16_t Offset;
};

// Error numbers the program can meet.
enum ErrorNumber : int {
  ErrIllegalFunctionCall = 5,
  ErrOverflow = 6,
  ErrOutOfMemory = 7,
  ErrTypeMismatch = 13,
  ErrOutOfStringSpace = 14,
  ErrDeviceTimeout = 24,
  ErrDeviceFault = 25,
  ErrOutOfPaper = 27,
  ErrFileNotFound = 53,
  ErrBadFileMode = 54,
  ErrFileAlreadyOpen = 55,
  ErrDeviceIo = 57,
  ErrDiskFull = 61,
  ErrInputPastEnd = 62,
  ErrBadFileName = 64,
  ErrTooManyFiles = 67,
  ErrDeviceUnavailable = 68,
  ErrPermissionDenied = 70,
  ErrDiskNotReady = 71,
  ErrDiskMediaError = 72,
  ErrPathFileAccess = 75,
  ErrPathNotFound = 76,
};

// The exception that carries a failure to the entry point. Nothing else catches it.
struct RunFailure {
  int Number;
  Location Where;
};

[[noreturn]] inline void RaiseError(int number, Location where) {
  throw RunFailure{number, where};
}

// Runs a step in which memory may run out and raises the given error at the step's location
// when it does: 14 "Out of string space" where texts grow, 7 "Out of memory" where a channel's
// buffer is made.
template <typename Step>
decltype(auto) RaiseIfMemoryRunsOut(int number, Location where, Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    RaiseError(number, where);
  }
}
