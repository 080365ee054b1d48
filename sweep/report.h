// The dry run of the sweep: every record of the user file judged as the next sweep would judge
// it, read through a read-only channel and listed as an aligned table or as CSV.
#pragma once

#include <cstdint>
#include <vector>

#include "sweep/types.h"

struct ReportOptions {
  bool AllRecords = false;  // every record with its verdict, not only those the sweep marks
  bool Csv = false;
  Text TodayText;           // mm-dd-yyyy to judge against; empty for the clock's date
};

enum class Verdict {
  Expired,  // the sweep writes both words
  Current,  // examined and not expired
  Exempt,   // level above the ceiling, never examined
  Stops,    // the expiry text makes the sweep stop with 13 "Type mismatch"
};

// What the sweep would see and do at one record. Flags are judged only for records whose
// level the sweep examines, as the expiry text of any other record never counts.
struct ReportRow {
  std::int64_t RecordNumber = 0;  // from 1
  std::int64_t RecordBase = 0;
  std::int16_t Level = 0;
  Text ExpiryText;
  std::int16_t LockWord = 0;
  std::int16_t DeleteWord = 0;
  Verdict Outcome = Verdict::Current;
  std::int16_t NewLockWord = 0;    // the words written, for an expired user
  std::int16_t NewDeleteWord = 0;
  bool BlankExpiry = false;        // blanks and NUL bytes only: read as day 0
  bool UnreadableExpiry = false;   // no date, or read as another date than it shows
  bool NinetiesExpiry = false;     // later than every date from 2000 on, so never expires
};

struct ReportTotals {
  std::int64_t RecordCount = 0;
  std::int64_t CheckedCount = 0;
  std::int64_t DeletedCount = 0;
  std::int64_t LockedCount = 0;
  std::int64_t FlaggedUnlisted = 0;  // flagged records left out of a listing without --all
  bool Stops = false;                // the sweep would stop at the last record checked
};

struct Report {
  std::vector<ReportRow> Rows;
  ReportTotals Totals;
};

// Bytes as printable ASCII: control bytes and bytes above 126 become \xNN, and a backslash is
// doubled when asked, so that an expiry text reads back unambiguously.
Text EscapedText(const Text& bytes, bool escapeBackslash);
Text VisibleText(const Text& bytes);

// Whether text is a date mm-dd-yyyy that the calendar has.
bool IsCalendarDate(const Text& text);

ReportRow JudgeUser(std::int64_t recordNumber, const Text& expiryText, std::int16_t level,
                    std::int16_t lockWord, std::int16_t deleteWord, const SweepConfig& config,
                    DayNumber todayNumber);

// Judges records 1 to recordCount of the open user file, in file order, and stops after a
// record at which the sweep would stop.
Report JudgeUserFile(std::int64_t recordCount, const SweepConfig& config, DayNumber todayNumber,
                     bool allRecords);

Text FormatHeading(const SweepConfig& config, const Text& dateText, std::int64_t recordCount);
Text FormatTable(const std::vector<ReportRow>& rows);
Text FormatCsv(const std::vector<ReportRow>& rows);
Text FormatTotals(const ReportTotals& totals);

// The whole dry run; returns the exit status, with failures reported as the sweep reports them.
int RunReport(const ReportOptions& options);
