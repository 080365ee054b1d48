// The two ways a run ends: the failure report with its key prompt, and the normal end. Both
// close every channel and put back what the run changed before the program exits.
#pragma once

#include "services/errors.h"

// Taken once at the start of the run: whether a person is at the console.
struct ConsoleProbe {
  bool InputIsTerminal = false;
  bool OutputIsTerminal = false;
};

inline constexpr const char* ModuleName = "QALSW100";
// The exit status of a program that could not start at all.
inline constexpr int CouldNotStartStatus = 255;

// Notes the console and takes over the break keys and SIGPIPE; the first thing a run does.
ConsoleProbe StartRun();

// Reports the failure, closes every channel, prompts for a key when a person is at the console
// and puts the run's changes back. Returns the exit status: the error number.
int FailRun(const RunFailure& failure, const ConsoleProbe& console);

// The normal end: every channel closed, the run's changes put back. Returns exit status 0; a
// failure while closing is reported as any other and gives its number instead.
int EndRun(const ConsoleProbe& console);
