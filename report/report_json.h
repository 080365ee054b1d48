// The dry run as one JSON document: the settings, the rows, the totals. Each row is one line of
// its own. With the drives mapped, the settings name the user file's DOS path and host path;
// then, always, the host path it is opened at and the moment the listing was taken: the date
// with the clock's time, null when no clock was read (an empty clockTimeText, for a day given
// with --today).
#pragma once

#include <cstdint>

#include "report/report_judge.h"
#include "runtime/paths.h"
#include "sweep/types.h"

Text FormatJsonStart(const SweepConfig& config, const ResolvedName& userFileName,
                     const Text& dateText, const Text& clockTimeText, std::int64_t recordCount,
                     bool allRecords);
void AppendJsonRow(Text& listing, const ReportRow& row, bool firstRow);
Text FormatJsonEnd(const ReportTotals& totals);
