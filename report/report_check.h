// The preflight: every step of the next run, in the run's order, met without changing anything.
#pragma once

#include "report/report.h"

// The status of a preflight that refuses the night for changing too many users; no error number
// is 3, and usage errors are 2.
inline constexpr int RefusedNightStatus = 3;

// Returns 0 with a summary line on standard output, the run's error number with its report and
// how far the run would come on standard error, or RefusedNightStatus.
int RunCheck(const ReportOptions& options);
