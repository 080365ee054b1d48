// The preflight: every step of the next run, in the run's order, met without changing anything.
#pragma once

#include "report/report.h"

// The status of a preflight that refuses the night for changing too many users; no error number
// is 3, and usage errors are 2.
inline constexpr int RefusedNightStatus = 3;
// The status of a preflight that finds the user file missing or without a whole record: the run
// would go through and sweep nobody, and no TriBBS board has no users. No error number is 4.
inline constexpr int NoUsersStatus = 4;

// Returns 0 with a summary on standard output; the run's error number with its report and how
// far the run would come on standard error; or RefusedNightStatus or NoUsersStatus, with the
// reason on standard error. Warnings about the configuration go to standard error and leave
// the status as it is.
int RunCheck(const ReportOptions& options);
