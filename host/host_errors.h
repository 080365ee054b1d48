// The one table that turns a host error code (errno) into the program's error number.
#pragma once

#include <span>

#include "host/error_numbers.h"

// What the program was doing when the host refused: some codes mean different things
// depending on the step (ENOENT is "File not found" for the configuration file itself but
// "Path not found" for a directory on the way; ENOSPC is "Too many files" while creating).
enum class HostStep {
  OpenConfig,  // opening QALSWEEP.CFG
  Open,        // opening any other file or directory on a path
  Create,      // creating a missing file
  Read,
  Write,
  Close,
};

int ErrorNumberFor(int hostError, HostStep step);
// The program's error for the host error at that step, raised at the given location.
[[noreturn]] void RaiseHostError(int hostError, HostStep step, Location where);

// Every host error the table names, each once; any other is mapped as the table's default.
std::span<const int> NamedHostErrors();
