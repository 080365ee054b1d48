// The listing's texts: the 80-column table, the CSV rows, the escaping of the bytes they show,
// and the pieces every row of every form is written with.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "report/report_judge.h"
#include "runtime/escaped_text.h"
#include "runtime/paths.h"
#include "sweep/types.h"

// No line of the default listing is wider.
inline constexpr std::size_t ListingWidth = 80;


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

std::string_view VerdictWord(Verdict verdict);
// The flags of a row, the stop first: "Type mismatch", "blank", "unreadable", "1990s", "zero",
// joined by separator. They are plain words that no listing form needs to escape.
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
Text FormatTableTitles(std::int64_t recordCount);
// A row appended to the listing, which keeps its room from row to row.
void AppendTableRow(Text& listing, const ReportRow& row, std::int64_t recordCount);
Text FormatTotals(const ReportTotals& totals);

inline constexpr const char* CsvHeader =
    "record,offset,level,expiry,lock,delete,verdict,new_lock,new_delete,flags\n";
void AppendCsvRow(Text& listing, const ReportRow& row);

// A text in lines of at most ListingWidth columns, each ended by LF: a line is broken at its last
// blank within ListingWidth - 1 columns, or inside a word longer than a whole line where the
// line is full, and goes on indented by two blanks.
Text WrappedLines(std::string_view text);
