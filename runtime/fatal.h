// The two ways a run ends: the failure report with its key prompt, and the normal end. Both
// close every channel and put back what the run changed before the program exits. The report
// tool ends the same way, with the report on standard error and no key prompt.
#pragma once

#include <string>
#include <string_view>

#include "runtime/errors.h"

// Taken once at the start of the run: whether a person is at the console.
struct ConsoleProbe {
  bool InputIsTerminal = false;
  bool OutputIsTerminal = false;
};

inline constexpr const char* ModuleName = "QALSW100";
// The exit status of a program that could not start at all.
inline constexpr int CouldNotStartStatus = 255;

// "<text> in module QALSW100 at address SSSS:OOOO", without a line break: the report's one line.
std::string FailureReportLine(const RunFailure& failure);

// Notes the console, takes over the break keys and SIGPIPE, and silences the echo of keys typed
// at a terminal; the first thing a run does.
ConsoleProbe StartRun();

// Reports the failure, closes every channel, prompts for a key when a person is at the console
// and puts the run's changes back. Returns the exit status: the error number.
int FailRun(const RunFailure& failure, const ConsoleProbe& console);

// The normal end: every channel closed, the run's changes put back. Returns exit status 0; a
// failure while closing is reported as any other and gives its number instead.
int EndRun(const ConsoleProbe& console);

// The report tool's ends. It is an interactive tool: the break keys and SIGPIPE keep their usual
// effect. A failure's report goes to standard error as one line ended by LF, and no key is
// awaited, so a listing on standard output never holds it.
int FailReport(const RunFailure& failure);
int EndReport();
// Any other failure, the exception being handled, which no error number describes: the run's
// changes put back, one line on standard error naming the program and the failure, and the
// status of a program that could not go on, CouldNotStartStatus. The files are left for the
// program's end to close, with no buffered byte handed over: what the run was doing when it
// failed cannot be trusted.
int FailUnexpectedly(std::string_view program);
