// The judging of a dry run: every record as the sweep decides it, with the flags that tell a
// sysop which expiry texts read otherwise than they look, and the day a listing is judged for.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "sweep/calendar.h"
#include "sweep/types.h"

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
  bool ZeroRecord = false;         // every byte 0, as a cut of the file can leave past the cut
};

struct ReportTotals {
  std::int64_t RecordCount = 0;
  std::int64_t CheckedCount = 0;
  std::int64_t DeletedCount = 0;
  std::int64_t LockedCount = 0;
  std::int64_t FlaggedUnlisted = 0;  // flagged records left out of a listing without --all
  std::int64_t ExpiredCount = 0;     // users whose words the run writes
  std::int64_t ChangedCount = 0;     // of them, those whose lock or delete word changes
  bool Stops = false;                // the sweep would stop at the last record checked
};

// The day as mm-dd-yyyy, given as mm-dd-yyyy or in the ISO 8601 form yyyy-mm-dd; empty when the
// text is neither or names no day of the calendar.
Text CalendarDateText(const Text& text);

// The day a listing is judged for: the clock's, read once as a run reads it, when todayText is
// empty, or the one given as mm-dd-yyyy.
Today ReportToday(const Text& todayText);

ReportRow JudgeUser(std::int64_t recordNumber, std::string_view expiryText, std::int16_t level,
                    std::int16_t lockWord, std::int16_t deleteWord, const SweepConfig& config,
                    DayNumber todayNumber);

// Judges records 1 to recordCount of the open user file, in file order, hands every row the
// listing shows to list as soon as it is judged, calls judged after every record, listed or not,
// and stops after a record at which the sweep would stop.
ReportTotals JudgeUserFile(std::int64_t recordCount, const SweepConfig& config,
                           DayNumber todayNumber, bool allRecords,
                           const std::function<void(const ReportRow&)>& list,
                           const std::function<void()>& judged);
// The same with nothing to do between records.
ReportTotals JudgeUserFile(std::int64_t recordCount, const SweepConfig& config,
                           DayNumber todayNumber, bool allRecords,
                           const std::function<void(const ReportRow&)>& list);

// Whether the run changes the record's lock or delete word: it is expired and a word it writes
// differs from the one stored.
bool ChangesWords(const ReportRow& row);
