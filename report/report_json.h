// The dry run as one JSON document: the settings, the rows, the totals. Each row is one line of
// its own. With the drives mapped, the settings end with the user file's DOS path and host path.
#pragma once

#include <cstdint>

#include "report/report_judge.h"
#include "runtime/paths.h"
#include "sweep/types.h"

Text FormatJsonStart(const SweepConfig& config, const ResolvedName& userFileName,
                     const Text& dateText, std::int64_t recordCount, bool allRecords);
Text FormatJsonRow(const ReportRow& row, bool firstRow);
void AppendJsonRow(Text& listing, const ReportRow& row, bool firstRow);
Text FormatJsonEnd(const ReportTotals& totals);
