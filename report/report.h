// The dry run of the sweep: every record of the user file judged as the next sweep would judge
// it, read through a read-only channel and listed, row by row as it is judged, as a table that
// fits 80 columns, as CSV or as one JSON document.
#pragma once

#include <cstdint>

#include "sweep/types.h"

enum class ReportFormat { Table, Csv, Json };

// The most users one night may change, as a count or as a per cent of the records.
struct ChangeLimit {
  bool Set = false;
  std::int64_t Value = 0;
  bool Percent = false;
};

struct ReportOptions {
  bool AllRecords = false;  // every record with its verdict, not only those the sweep marks
  bool ChangesOnly = false;  // only the records whose words the next run changes
  bool Check = false;        // the preflight of every step of the next run, instead of a listing
  ChangeLimit AtMost;        // with Check: a night that changes more users is refused
  ReportFormat Format = ReportFormat::Table;
  Text TodayText;           // mm-dd-yyyy to judge against; empty for the clock's date
};

// The whole dry run; returns the exit status, with failures reported on standard error.
int RunReport(const ReportOptions& options);
