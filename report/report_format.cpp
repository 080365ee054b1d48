// The listing's texts: the 80-column table, the CSV rows, and the escaping of the bytes they show.
#include "report/report_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/number_text.h"
#include "runtime/text.h"
#include "sweep/user_file.h"

namespace {

// The flag words that hold for a row, in their fixed order, each handed to each.
template <typename Each>
void EachFlag(const ReportRow& row, Each each) {
  if (row.Outcome == Verdict::Stops) each(ErrorText(ErrTypeMismatch));
  if (row.BlankExpiry) each("blank");
  if (row.UnreadableExpiry) each("unreadable");
  if (row.NinetiesExpiry) each("1990s");
  if (row.ZeroRecord) each("zero");
}

int FlagCount(const ReportRow& row) {
  int count = 0;
  EachFlag(row, [&count](std::string_view) { ++count; });
  return count;
}

void AppendEscapedByte(Text& line, char byte, bool escapeBackslash) {
  char escaped[EscapeRoom];
  line.append(escaped, PutEscapedByte(escaped, byte, escapeBackslash));
}

// The width of that escaped byte.
std::size_t EscapedWidth(char byte, bool escapeBackslash) {
  char escaped[EscapeRoom];
  return static_cast<std::size_t>(PutEscapedByte(escaped, byte, escapeBackslash) - escaped);
}

Text EscapedByte(char byte, bool escapeBackslash) {
  Text escaped;
  AppendEscapedByte(escaped, byte, escapeBackslash);
  return escaped;
}

// What stands for the part of a text left out; a cut expiry text also lacks its closing quote.
constexpr const char* CutMark = "...";
constexpr std::size_t CutMarkWidth = 3;

// The escaped path, its start cut before a whole escape to fit width: the file's own name and the
// directories nearest it say most.
Text PathCell(const Text& bytes, std::size_t width) {
  Text whole = EscapedText(bytes, false);
  if (whole.size() <= width) return whole;
  Text kept;
  for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) {
    Text escaped = EscapedByte(*byte, false);
    if (kept.size() + escaped.size() + CutMarkWidth > width) break;
    kept.insert(0, escaped);
  }
  return CutMark + kept;
}

// The table's columns: record, level, expiry, lock, delete, verdict, flags. Every number of a
// 16-bit word fits its column, and so does every set of flags; the record column is as wide as
// the largest record number, and the expiry text has the rest of the line.
constexpr std::size_t ColumnCount = 7;
constexpr std::size_t ExpiryColumn = 2;
constexpr std::size_t ColumnGap = 2;
constexpr std::size_t RecordWidth = 7;
constexpr std::size_t WordWidth = 6;  // "-32768"
constexpr std::size_t VerdictWidth = 7;
constexpr std::size_t FlagsWidth = 17;  // "unreadable, 1990s"
using RowCells = std::array<Text, ColumnCount>;
using ColumnWidths = std::array<std::size_t, ColumnCount>;

// Record, level and the two words are numbers, set flush right.
constexpr std::array<bool, ColumnCount> RightAligned = {true, true, false, true, true,
                                                        false, false};

// The record column widens only for record numbers of more than RecordWidth digits; the gaps and
// every column but the record and expiry ones have fixed widths.
constexpr std::int64_t FirstWiderRecord = 10'000'000;
constexpr std::size_t FixedWidths =
    ColumnGap * (ColumnCount - 1) + WordWidth * 3 + VerdictWidth + FlagsWidth;

ColumnWidths TableWidths(std::int64_t recordCount) {
  std::size_t recordWidth = RecordWidth;
  for (std::int64_t wider = recordCount / FirstWiderRecord; wider > 0; wider /= 10) ++recordWidth;
  std::size_t expiryWidth = ListingWidth - FixedWidths - recordWidth;
  return {recordWidth, WordWidth, expiryWidth, WordWidth, WordWidth, VerdictWidth, FlagsWidth};
}

Text TableLine(const RowCells& cells, const ColumnWidths& widths) {
  Text line;
  for (std::size_t column = 0; column < ColumnCount; ++column) {
    if (column > 0) line += Text(ColumnGap, ' ');
    Text padding(widths[column] - cells[column].size(), ' ');
    line += RightAligned[column] ? padding + cells[column] : cells[column] + padding;
  }
  line.erase(line.find_last_not_of(' ') + 1);
  return line + "\n";
}

Text NumberWords(float value) { return Text(TrimBlanks(NumberText(value))); }

Text CountWords(std::int64_t count) { return NumberWords(static_cast<float>(count)); }

}  // namespace

Text ModeText(bool mode) { return mode ? "on" : "off"; }

char* PutFlagWords(char* at, const ReportRow& row, std::string_view separator) {
  char* start = at;
  EachFlag(row, [&at, start, separator](std::string_view word) {
    if (at != start) at = std::copy(separator.begin(), separator.end(), at);
    at = std::copy(word.begin(), word.end(), at);
  });
  return at;
}

std::string_view VerdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::Expired: return "expired";
    case Verdict::Current: return "current";
    case Verdict::Exempt: return "exempt";
    case Verdict::Stops: return "stops";
  }
  return {};
}

Text FormatHeading(const SweepConfig& config, const Text& dateText, std::int64_t recordCount) {
  Text after = " as of " + dateText + ": " + std::to_string(recordCount) +
               (recordCount == 1 ? " record" : " records");
  Text path = PathCell(ConfiguredUserFileName(config), ListingWidth - after.size());
  return path + after + "\n" + "Levels up to " + std::to_string(config.MaxSweepLevel) +
         ", grace days " + NumberWords(config.GraceDays) + "; lock " +
         ModeText(config.LockMode) + ", delete " + ModeText(config.DeleteMode) + "\n";
}

Text FormatMappedPaths(const ResolvedName& userFile) {
  if (userFile.DosPath.empty()) return {};
  const Text dosLabel = "DOS path  ";
  const Text hostLabel = "Host path ";
  return dosLabel + PathCell(userFile.DosPath, ListingWidth - dosLabel.size()) + "\n" + hostLabel +
         PathCell(userFile.ShownHostPath, ListingWidth - hostLabel.size()) + "\n";
}

Text DriveMapText(const DriveMap& map) {
  Text text = "mapped through " + EscapedText(map.Directory, false) + ":";
  if (map.Drives.empty()) return text + " none";
  for (const MappedDrive& drive : map.Drives) {
    text += Text(&drive == &map.Drives.front() ? " " : ", ") + drive.Letter + ": " +
            (drive.Target.empty() ? Text("(names nothing)") : EscapedText(drive.Target, false));
  }
  return text;
}

Text MappedNameText(const ResolvedName& name) {
  if (name.DosPath.empty()) return EscapedText(name.HostPath, false);
  return EscapedText(name.DosPath, false) + " at " + EscapedText(name.ShownHostPath, false);
}

Text FormatTableTitles(std::int64_t recordCount) {
  return TableLine({"Record", "Level", "Expiry", "Lock", "Delete", "Verdict", "Flags"},
                   TableWidths(recordCount));
}

char* OpenRow(Text& listing, std::size_t room) {
  std::size_t start = listing.size();
  listing.resize(start + room, ' ');
  return listing.data() + start;
}

void CloseRow(Text& listing, const char* end) {
  listing.resize(static_cast<std::size_t>(end - listing.data()));
}

char* PutText(char* at, std::string_view text) { return std::copy(text.begin(), text.end(), at); }

namespace {

// The two digits of every number below 100, as one step of the number text writes them.
constexpr auto DigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t value = 0; value < 100; ++value) {
    pairs[2 * value] = static_cast<char>('0' + value / 10);
    pairs[2 * value + 1] = static_cast<char>('0' + value % 10);
  }
  return pairs;
}();

// A number's digits written backwards from end, two at a step, its sign last; returns where it
// begins.
char* PutDigitsBefore(char* end, std::int64_t number) {
  auto magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number)
                              : static_cast<std::uint64_t>(number);
  for (; magnitude >= 100; magnitude /= 100) {
    end -= 2;
    std::memcpy(end, DigitPairs.data() + 2 * (magnitude % 100), 2);
  }
  if (magnitude >= 10) {
    end -= 2;
    std::memcpy(end, DigitPairs.data() + 2 * magnitude, 2);
  } else {
    *--end = static_cast<char>('0' + magnitude);
  }
  if (number < 0) *--end = '-';
  return end;
}

}  // namespace

char* PutLongNumber(char* at, std::int64_t number) {
  char digits[NumberRoom];
  char* start = PutDigitsBefore(digits + NumberRoom, number);
  return std::copy(start, digits + NumberRoom, at);
}

namespace {

// Room for a table row whatever its cells hold: the widest record number, the expiry text's
// column, the words, every flag and the gaps, with room to spare.
constexpr std::size_t TableRowRoom = 256;

// A number flush right in the column that ends at end: every number of a row fits its column, as
// the record column is as wide as the largest record number.
void PutFlushRight(char* end, std::int64_t number) { PutDigitsBefore(end, number); }

// The expiry text in double quotes, cut after a whole escape to fit width.
char* PutExpiryCell(char* at, std::string_view bytes, std::size_t width) {
  if (IsPlainText(bytes) && bytes.size() + 2 <= width) {
    *at++ = '"';
    at = PutText(at, bytes);
    *at++ = '"';
    return at;
  }
  std::size_t wholeWidth = 2;
  for (char byte : bytes) wholeWidth += EscapedWidth(byte, true);
  *at++ = '"';
  if (wholeWidth <= width) {
    for (char byte : bytes) at = PutEscapedByte(at, byte, true);
    *at++ = '"';
    return at;
  }
  std::size_t cellWidth = 1;
  for (char byte : bytes) {
    std::size_t escapedWidth = EscapedWidth(byte, true);
    if (cellWidth + escapedWidth + CutMarkWidth > width) break;
    at = PutEscapedByte(at, byte, true);
    cellWidth += escapedWidth;
  }
  return std::copy_n(CutMark, CutMarkWidth, at);
}

// Room for a CSV row but for its expiry text: the numbers, the verdict, the flags in quotes and
// the commas, with room to spare.
constexpr std::size_t CsvRowRoom = 192;

// The expiry text of a CSV row, escaped as it is shown: its escapes hold no line end, so it is
// quoted only when the bytes hold a comma or a double quote, which is then doubled.
char* PutCsvExpiry(char* at, std::string_view bytes) {
  if (IsPlainText(bytes)) return PutText(at, bytes);
  bool quoted = std::any_of(bytes.begin(), bytes.end(),
                            [](char byte) { return byte == ',' || byte == '"'; });
  if (quoted) *at++ = '"';
  for (char byte : bytes) {
    if (byte == '"') *at++ = '"';
    at = PutEscapedByte(at, byte, true);
  }
  if (quoted) *at++ = '"';
  return at;
}

}  // namespace

// The row is written into blank room at the listing's end, each cell at the start of its column
// or flush against its end, so that no cell is padded; the line ends after its last cell.
void AppendTableRow(Text& listing, const ReportRow& row, std::int64_t recordCount) {
  ColumnWidths widths = TableWidths(recordCount);
  char* column = OpenRow(listing, TableRowRoom);
  PutFlushRight(column + widths[0], row.RecordNumber);
  column += widths[0] + ColumnGap;
  PutFlushRight(column + widths[1], row.Level);
  column += widths[1] + ColumnGap;
  PutExpiryCell(column, row.ExpiryText, widths[ExpiryColumn]);
  column += widths[ExpiryColumn] + ColumnGap;
  PutFlushRight(column + widths[3], row.LockWord);
  column += widths[3] + ColumnGap;
  PutFlushRight(column + widths[4], row.DeleteWord);
  column += widths[4] + ColumnGap;
  char* end = PutText(column, VerdictWord(row.Outcome));
  column += widths[5] + ColumnGap;
  char* flagsEnd = PutFlagWords(column, row, ", ");
  if (flagsEnd != column) end = flagsEnd;
  *end++ = '\n';
  CloseRow(listing, end);
}

void AppendCsvRow(Text& listing, const ReportRow& row) {
  bool expired = row.Outcome == Verdict::Expired;
  char* at = OpenRow(listing, CsvRowRoom + row.ExpiryText.size() * (EscapeRoom + 1));
  at = PutNumber(at, row.RecordNumber);
  *at++ = ',';
  at = PutNumber(at, row.RecordBase);
  *at++ = ',';
  at = PutNumber(at, row.Level);
  *at++ = ',';
  at = PutCsvExpiry(at, row.ExpiryText);
  *at++ = ',';
  at = PutNumber(at, row.LockWord);
  *at++ = ',';
  at = PutNumber(at, row.DeleteWord);
  *at++ = ',';
  at = PutText(at, VerdictWord(row.Outcome));
  *at++ = ',';
  if (expired) at = PutNumber(at, row.NewLockWord);
  *at++ = ',';
  if (expired) at = PutNumber(at, row.NewDeleteWord);
  *at++ = ',';
  // Flag words hold no comma or quote of their own: only the joining commas call for quotes.
  bool quoted = FlagCount(row) > 1;
  if (quoted) *at++ = '"';
  at = PutFlagWords(at, row, ", ");
  if (quoted) *at++ = '"';
  *at++ = '\n';
  CloseRow(listing, at);
}

Text FormatTotals(const ReportTotals& totals) {
  Text counts = "deleted " + CountWords(totals.DeletedCount) + ", locked out " +
                CountWords(totals.LockedCount) + "; " + std::to_string(totals.ChangedCount) +
                " change tonight\n";
  Text lines;
  if (totals.Stops) {
    lines = "The sweep stops at record " + std::to_string(totals.CheckedCount) + " with \"" +
            ErrorText(ErrTypeMismatch) + "\" (exit status " + std::to_string(ErrTypeMismatch) +
            ")\nNo run log entry; before it: " + counts;
  } else {
    lines = "Run log totals: " + counts;
  }
  lines += "Records checked " + std::to_string(totals.CheckedCount) + " of " +
           std::to_string(totals.RecordCount) + "\n";
  if (totals.FlaggedUnlisted > 0) {
    lines += "Flagged but not marked: " + std::to_string(totals.FlaggedUnlisted) +
             " (see --all)\n";
  }
  return lines;
}

Text WrappedLines(std::string_view text) {
  constexpr std::size_t Indent = 2;
  Text lines;
  std::size_t width = ListingWidth;
  while (text.size() > width) {
    // Exactly the one blank at a break goes, and such a line stays short of the width; a word
    // longer than a whole line (a long path) is cut where the line ends, filling it, and goes on
    // at the start of the next. A reader joins the lines back exactly: a full line goes on
    // without a blank, any other with one.
    std::size_t cut = text.rfind(' ', width - 1);
    bool atBlank = cut != std::string_view::npos && cut > 0;
    if (!atBlank) cut = width;
    lines.append(text.substr(0, cut)).append("\n").append(Indent, ' ');
    text.remove_prefix(atBlank ? cut + 1 : cut);
    width = ListingWidth - Indent;
  }
  return lines.append(text).append("\n");
}
