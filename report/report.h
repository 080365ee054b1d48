// The dry run of the sweep: every record of the user file judged as the next sweep would judge
// it, read through a read-only channel and listed, row by row as it is judged, as a table that
// fits 80 columns, as CSV or as one JSON document.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "runtime/paths.h"
#include "sweep/calendar.h"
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

// The status of a preflight that refuses the night for changing too many users; no error number
// is 3, and usage errors are 2.
inline constexpr int RefusedNightStatus = 3;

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
  std::int64_t ExpiredCount = 0;     // users whose words the run writes
  std::int64_t ChangedCount = 0;     // of them, those whose lock or delete word changes
  bool Stops = false;                // the sweep would stop at the last record checked
};

// No line of the default listing is wider.
inline constexpr std::size_t ListingWidth = 80;

// Bytes as printable ASCII: control bytes and bytes above 126 become \xNN, and a backslash is
// doubled when asked, so that an expiry text reads back unambiguously.
Text EscapedText(const Text& bytes, bool escapeBackslash);

// Every listing row is written in place: room for it is opened at the listing's end, blank, its
// pieces are put there, each Put function returning where it ended, and the row is closed at its
// end. No row is made as a text of its own.
char* OpenRow(Text& listing, std::size_t room);
void CloseRow(Text& listing, const char* end);
char* PutText(char* at, std::string_view text);
// A fixed text, its length known when compiled, copied in a few moves.
template <std::size_t Size>
char* PutLiteral(char* at, const char (&text)[Size]) {
  std::memcpy(at, text, Size - 1);
  return at + Size - 1;
}
// Room for any 64-bit number.
inline constexpr std::size_t NumberRoom = 20;
char* PutLongNumber(char* at, std::int64_t number);
// Most numbers of a row are flag words, 0 or 1: a single digit is written at once.
inline char* PutNumber(char* at, std::int64_t number) {
  if (number < 0 || number > 9) return PutLongNumber(at, number);
  *at++ = static_cast<char>('0' + number);
  return at;
}
// One byte escaped as EscapedText escapes it; inline, as every listing row escapes its bytes.
inline char* PutEscapedByte(char* at, char byte, bool escapeBackslash) {
  constexpr char HexDigits[] = "0123456789ABCDEF";
  auto value = static_cast<unsigned char>(byte);
  if (byte == '\\' && escapeBackslash) {
    *at++ = '\\';
    *at++ = '\\';
  } else if (value < 32 || value > 126) {
    *at++ = '\\';
    *at++ = 'x';
    *at++ = HexDigits[value >> 4];
    *at++ = HexDigits[value & 0xF];
  } else {
    *at++ = byte;
  }
  return at;
}
// The longest escape: \xFF.
inline constexpr std::size_t EscapeRoom = 4;
// Whether every byte is printable ASCII that no listing form escapes or quotes (no backslash,
// double quote or comma), as nearly every expiry text is: such a text is written as it is. One
// look-up a byte, and no branch, as every row asks.
inline constexpr auto PlainBytes = [] {
  std::array<bool, 256> plain{};
  for (std::size_t value = ' '; value <= '~'; ++value) plain[value] = true;
  plain['\\'] = plain['"'] = plain[','] = false;
  return plain;
}();
inline bool IsPlainText(std::string_view bytes) {
  bool plain = true;
  for (char byte : bytes) plain &= PlainBytes[static_cast<unsigned char>(byte)];
  return plain;
}

// The day as mm-dd-yyyy, given as mm-dd-yyyy or in the ISO 8601 form yyyy-mm-dd; empty when the
// text is neither or names no day of the calendar.
Text CalendarDateText(const Text& text);

ReportRow JudgeUser(std::int64_t recordNumber, std::string_view expiryText, std::int16_t level,
                    std::int16_t lockWord, std::int16_t deleteWord, const SweepConfig& config,
                    DayNumber todayNumber);

// Judges records 1 to recordCount of the open user file, in file order, hands every row the
// listing shows to list as soon as it is judged, and stops after a record at which the sweep
// would stop.
ReportTotals JudgeUserFile(std::int64_t recordCount, const SweepConfig& config,
                           DayNumber todayNumber, bool allRecords,
                           const std::function<void(const ReportRow&)>& list);

// Whether the run changes the record's lock or delete word: it is expired and a word it writes
// differs from the one stored.
bool ChangesWords(const ReportRow& row);

std::string_view VerdictWord(Verdict verdict);
// The flags of a row, the stop first: "Type mismatch", "blank", "unreadable", "1990s", joined by
// separator. They are plain words that no listing form needs to escape.
char* PutFlagWords(char* at, const ReportRow& row, std::string_view separator);
// Room for every flag word and the separators between them.
inline constexpr std::size_t FlagWordsRoom = 64;

// A mode as the listing and the preflight name it: "on" or "off".
Text ModeText(bool mode);

// The table: a heading of two lines, a title line, one line per row, and the totals. Its column
// widths depend only on the record count, so every row is written as soon as it is judged.
Text FormatHeading(const SweepConfig& config, const Text& dateText, std::int64_t recordCount);
// With the drives mapped, two lines more: the user file's DOS path and the host path it maps to,
// each cut to the listing's width. Nothing otherwise.
Text FormatMappedPaths(const ResolvedName& userFile);
// The drive map: where it is and what each drive stands for.
Text DriveMapText(const DriveMap& map);
// A resolved name as the sysop knows it: its DOS path and the host path that comes to, on a
// mapped drive; the host path otherwise.
Text MappedNameText(const ResolvedName& name);
// With the drives mapped, the line that follows a failure's report: the name that was looked
// for, resolved, or the map when the name could not be. Empty without a map, and for a built-in
// device, which no host path stands for.
Text LookedForLine(const DriveMap& drives, const ResolvedName& name);
Text FormatTableTitles(std::int64_t recordCount);
// A row appended to the listing, which keeps its room from row to row.
void AppendTableRow(Text& listing, const ReportRow& row, std::int64_t recordCount);
Text FormatTotals(const ReportTotals& totals);

inline constexpr const char* CsvHeader =
    "record,offset,level,expiry,lock,delete,verdict,new_lock,new_delete,flags\n";
void AppendCsvRow(Text& listing, const ReportRow& row);

// One JSON document: the settings, the rows, the totals. Each row is one line of its own.
// With the drives mapped, the settings end with the user file's DOS path and host path.
Text FormatJsonStart(const SweepConfig& config, const ResolvedName& userFileName,
                     const Text& dateText, std::int64_t recordCount, bool allRecords);
void AppendJsonRow(Text& listing, const ReportRow& row, bool firstRow);
Text FormatJsonEnd(const ReportTotals& totals);

// The day a listing is judged for: the clock's, read once as a run reads it, or the one given.
Today ReportToday(const ReportOptions& options);

// The line added to a failure's report, and to a preflight, when QALSWEEP.CFG ends its lines with
// LF alone; empty otherwise. GiveLineFeedHint writes it to standard error.
Text LineFeedHint();
void GiveLineFeedHint();

// The whole dry run; returns the exit status, with failures reported on standard error.
int RunReport(const ReportOptions& options);

// The preflight: every step of the next run, in the run's order, met without changing anything.
// Returns 0 with a summary line on standard output, the run's error number with its report and
// how far the run would come on standard error, or RefusedNightStatus.
int RunCheck(const ReportOptions& options);
