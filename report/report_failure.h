// What the report tool writes after a failure's report, and the one path every failure of its
// work takes: the report on standard error, every channel closed, then the host path that was
// looked for where a name failed, the LF hint, and with --check how far the run would come.
#pragma once

#include <cstdint>
#include <new>

#include "runtime/errors.h"
#include "runtime/paths.h"
#include "sweep/types.h"

// The name of the step being met, as the sysop wrote it, and what it resolved to.
struct NameLookedFor {
  bool InPlay = false;    // a step that looks for a name is being met
  Text Given;             // as the configuration gives it, or QALSWEEP.CFG
  Text Directory;         // for QALSWEEP.CFG: the directory it is looked for in
  ResolvedName Resolved;  // its host path stays empty while the name is not resolved
};

// What a failure's report is followed by, kept up by the tool's steps as they are met. The
// tool's entry function owns it and hands it down.
struct FailureContext {
  DriveMap Drives;  // read once the configuration is
  NameLookedFor LookedFor;
  // With --check: how far the run would have come by the step being met.
  bool ForeseesRun = false;
  std::int64_t RewrittenUsers = 0;
  std::int64_t CheckedRecords = 0;  // 0 outside the run's pass over the records
};

// QALSWEEP.CFG, looked for in the current directory.
NameLookedFor ConfigFileLookedFor();
// A name from the configuration whose step resolves it and then keeps what it came to; a built-in
// device is known at once.
NameLookedFor NameInPlay(const Text& given);
// The same name resolved now, as the step that opens it will resolve it; left unresolved where
// that step will fail, which the step then reports.
NameLookedFor ResolvedNameInPlay(const Text& given);

// Whether a failure is one of a name: the name is not there, or names nothing the run may open.
bool IsNameFailure(int number);

// The line after a failure of a name, or of memory, in the step of that name: the host path
// looked for, with the name as the configuration gives it or, on a mapped drive, its DOS path;
// for QALSWEEP.CFG the directory it was looked for in; the drive map where a name could not be
// resolved with one, and the name alone where it could not be without. Empty for any other
// failure, outside a name's step, and for a built-in device, which no host path stands for.
Text LookedForLine(const FailureContext& context, int number);

// The line added to a failure's report, and to a preflight, when QALSWEEP.CFG ends its lines with
// LF alone; empty otherwise. GiveLineFeedHint writes it to standard error.
Text LineFeedHint();
void GiveLineFeedHint();

// A line of the tool's own on standard error, wrapped to the listing's width.
void WriteToolNote(const Text& text);

// After a failure: its report on standard error, every channel closed, the lines that follow
// the report; the failure's number, or that of a failure while closing.
int ReportFailure(const FailureContext& context, const RunFailure& failure);
// Any other exception, which no error number describes.
int FailToolUnexpectedly();
// The normal end: every channel closed; the status, or the number of a failure while closing.
int EndToolWork(int status);

// The tool's work and the one way it ends: its status once every channel is closed, or after a
// failure it raises (an allocation that fails is "Out of memory" at memoryLocation):
// beforeReport, then ReportFailure. Any other exception ends it as an unexpected failure. The
// callables are taken as they are, so that nothing is allocated before the work is guarded.
template <typename Work, typename BeforeReport>
int RunToolWork(const FailureContext& context, Location memoryLocation, Work&& work,
                BeforeReport&& beforeReport) {
  int status = 0;
  try {
    status = work();
  } catch (const RunFailure& failure) {
    beforeReport();
    return ReportFailure(context, failure);
  } catch (const std::bad_alloc&) {
    beforeReport();
    return ReportFailure(context, RunFailure{ErrOutOfMemory, memoryLocation});
  } catch (...) {
    return FailToolUnexpectedly();
  }
  return EndToolWork(status);
}
