// The listing's texts: the 80-column table, the CSV rows, and the escaping of the bytes they show.
#include "report/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <vector>

#include "runtime/errors.h"
#include "runtime/number_text.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// The flag words that hold for a row, in their fixed order, each handed to each.
template <typename Each>
void EachFlag(const ReportRow& row, Each each) {
  if (row.Outcome == Verdict::Stops) each(ErrorText(ErrTypeMismatch));
  if (row.BlankExpiry) each("blank");
  if (row.UnreadableExpiry) each("unreadable");
  if (row.NinetiesExpiry) each("1990s");
}

// The flag words of a row joined by ", ", at at; the end is returned.
char* PutFlags(char* at, const ReportRow& row) {
  char* start = at;
  EachFlag(row, [&at, start](std::string_view word) {
    if (at != start) at = std::copy_n(", ", 2, at);
    at = std::copy(word.begin(), word.end(), at);
  });
  return at;
}

// Room for every flag word and the commas between them.
constexpr std::size_t FlagsRoom = 64;

void AppendFlags(Text& line, const ReportRow& row) {
  char flags[FlagsRoom];
  line.append(flags, PutFlags(flags, row));
}

int FlagCount(const ReportRow& row) {
  int count = 0;
  EachFlag(row, [&count](std::string_view) { ++count; });
  return count;
}

// Room for any 64-bit number.
constexpr std::size_t NumberRoom = 20;

void AppendNumber(Text& line, std::int64_t number) {
  char digits[NumberRoom];
  line.append(digits, std::to_chars(digits, digits + NumberRoom, number).ptr);
}

std::size_t NumberWidth(std::int64_t number) {
  char digits[NumberRoom];
  return static_cast<std::size_t>(std::to_chars(digits, digits + NumberRoom, number).ptr -
                                  digits);
}

// One byte as the escaped text shows it, at at; the end is returned.
char* PutEscapedByte(char* at, char byte, bool escapeBackslash) {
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
constexpr std::size_t EscapeRoom = 4;

void AppendEscapedByte(Text& line, char byte, bool escapeBackslash) {
  char escaped[EscapeRoom];
  line.append(escaped, PutEscapedByte(escaped, byte, escapeBackslash));
}

// The width of that escaped byte.
std::size_t EscapedWidth(char byte, bool escapeBackslash) {
  auto value = static_cast<unsigned char>(byte);
  if (byte == '\\' && escapeBackslash) return 2;
  return value < 32 || value > 126 ? 4 : 1;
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

ColumnWidths TableWidths(std::int64_t recordCount) {
  std::size_t recordWidth = std::max(RecordWidth, NumberWidth(recordCount));
  ColumnWidths widths = {recordWidth, WordWidth, 0, WordWidth, WordWidth, VerdictWidth, FlagsWidth};
  std::size_t taken = ColumnGap * (ColumnCount - 1);
  for (std::size_t width : widths) taken += width;
  widths[ExpiryColumn] = ListingWidth - taken;
  return widths;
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

// The expiry text of a CSV row, escaped as it is shown: its escapes hold no line end, so it is
// quoted only when the bytes hold a comma or a double quote, which is then doubled.
void AppendCsvExpiry(Text& line, const Text& bytes) {
  bool quoted = bytes.find_first_of(",\"") != Text::npos;
  if (quoted) line.push_back('"');
  for (char byte : bytes) {
    if (byte == '"') line.push_back('"');
    AppendEscapedByte(line, byte, true);
  }
  if (quoted) line.push_back('"');
}

Text NumberWords(float value) { return TrimBlanks(NumberText(value)); }

Text CountWords(std::int64_t count) { return NumberWords(static_cast<float>(count)); }

Text ModeText(bool mode) { return mode ? "on" : "off"; }

}  // namespace

Text VisibleText(const Text& bytes) { return EscapedText(bytes, true); }

Text EscapedText(const Text& bytes, bool escapeBackslash) {
  Text visible;
  for (char byte : bytes) AppendEscapedByte(visible, byte, escapeBackslash);
  return visible;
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

Text VerdictText(Verdict verdict) { return Text(VerdictWord(verdict)); }

std::vector<Text> FlagWords(const ReportRow& row) {
  std::vector<Text> flags;
  EachFlag(row, [&flags](std::string_view word) { flags.emplace_back(word); });
  return flags;
}

Text FormatHeading(const SweepConfig& config, const Text& dateText, std::int64_t recordCount) {
  Text after = " as of " + dateText + ": " + std::to_string(recordCount) +
               (recordCount == 1 ? " record" : " records");
  Text path = PathCell(config.BbsDirectory + "MWORK\\USERS.DAT", ListingWidth - after.size());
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
  Text text = "drives mapped through " + EscapedText(map.Directory, false) + ":";
  if (map.Drives.empty()) return text + " none";
  for (const MappedDrive& drive : map.Drives) {
    text += Text(" ") + drive.Letter + ": " +
            (drive.Target.empty() ? Text("(names nothing)") : EscapedText(drive.Target, false));
  }
  return text;
}

Text FormatTableTitles(std::int64_t recordCount) {
  return TableLine({"Record", "Level", "Expiry", "Lock", "Delete", "Verdict", "Flags"},
                   TableWidths(recordCount));
}

namespace {

// Room for a table row whatever its cells hold: the widest record number, the expiry text's
// column, the words, every flag and the gaps, with room to spare.
constexpr std::size_t TableRowRoom = 256;

// The cells of a row are written into one buffer, each padded to its column as it goes, and the
// row joins the listing in one step.
char* PutNumber(char* at, std::int64_t number, std::size_t width, bool rightAligned) {
  char digits[NumberRoom];
  char* end = std::to_chars(digits, digits + NumberRoom, number).ptr;
  auto count = static_cast<std::size_t>(end - digits);
  std::size_t padding = width > count ? width - count : 0;
  if (rightAligned) at = std::fill_n(at, padding, ' ');
  at = std::copy(digits, end, at);
  return rightAligned ? at : std::fill_n(at, padding, ' ');
}

char* PutText(char* at, std::string_view text, std::size_t width) {
  at = std::copy(text.begin(), text.end(), at);
  return std::fill_n(at, width > text.size() ? width - text.size() : 0, ' ');
}

// The expiry text in double quotes, cut after a whole escape to fit width.
char* PutExpiryCell(char* at, const Text& bytes, std::size_t width) {
  std::size_t wholeWidth = 2;
  for (char byte : bytes) wholeWidth += EscapedWidth(byte, true);
  char* start = at;
  *at++ = '"';
  if (wholeWidth <= width) {
    for (char byte : bytes) at = PutEscapedByte(at, byte, true);
    *at++ = '"';
  } else {
    std::size_t cellWidth = 1;
    for (char byte : bytes) {
      std::size_t escapedWidth = EscapedWidth(byte, true);
      if (cellWidth + escapedWidth + CutMarkWidth > width) break;
      at = PutEscapedByte(at, byte, true);
      cellWidth += escapedWidth;
    }
    at = std::copy_n(CutMark, CutMarkWidth, at);
  }
  auto cellWidth = static_cast<std::size_t>(at - start);
  return std::fill_n(at, width > cellWidth ? width - cellWidth : 0, ' ');
}

char* PutGap(char* at) { return std::fill_n(at, ColumnGap, ' '); }

}  // namespace

void AppendTableRow(Text& listing, const ReportRow& row, std::int64_t recordCount) {
  ColumnWidths widths = TableWidths(recordCount);
  char line[TableRowRoom];
  char* at = PutNumber(line, row.RecordNumber, widths[0], RightAligned[0]);
  at = PutNumber(PutGap(at), row.Level, widths[1], RightAligned[1]);
  at = PutExpiryCell(PutGap(at), row.ExpiryText, widths[ExpiryColumn]);
  at = PutNumber(PutGap(at), row.LockWord, widths[3], RightAligned[3]);
  at = PutNumber(PutGap(at), row.DeleteWord, widths[4], RightAligned[4]);
  at = PutText(PutGap(at), VerdictWord(row.Outcome), widths[5]);
  at = PutFlags(PutGap(at), row);
  while (at > line && at[-1] == ' ') --at;
  *at++ = '\n';
  listing.append(line, at);
}

Text FormatTableRow(const ReportRow& row, std::int64_t recordCount) {
  Text line;
  AppendTableRow(line, row, recordCount);
  return line;
}

void AppendCsvRow(Text& listing, const ReportRow& row) {
  bool expired = row.Outcome == Verdict::Expired;
  AppendNumber(listing, row.RecordNumber);
  listing.push_back(',');
  AppendNumber(listing, row.RecordBase);
  listing.push_back(',');
  AppendNumber(listing, row.Level);
  listing.push_back(',');
  AppendCsvExpiry(listing, row.ExpiryText);
  listing.push_back(',');
  AppendNumber(listing, row.LockWord);
  listing.push_back(',');
  AppendNumber(listing, row.DeleteWord);
  listing.push_back(',');
  listing.append(VerdictWord(row.Outcome));
  listing.push_back(',');
  if (expired) AppendNumber(listing, row.NewLockWord);
  listing.push_back(',');
  if (expired) AppendNumber(listing, row.NewDeleteWord);
  listing.push_back(',');
  // Flag words hold no comma or quote of their own: only the joining commas call for quotes.
  bool quoted = FlagCount(row) > 1;
  if (quoted) listing.push_back('"');
  AppendFlags(listing, row);
  if (quoted) listing.push_back('"');
  listing.push_back('\n');
}

Text FormatCsvRow(const ReportRow& row) {
  Text line;
  AppendCsvRow(line, row);
  return line;
}

Text FormatTotals(const ReportTotals& totals) {
  Text counts = "deleted " + CountWords(totals.DeletedCount) + ", locked out " +
                CountWords(totals.LockedCount) + "\n";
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
