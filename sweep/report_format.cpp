// The listing's texts: the 80-column table, the CSV rows, and the escaping of the bytes they show.
#include "sweep/report.h"

#include <algorithm>
#include <array>
#include <vector>

#include "services/errors.h"
#include "services/number_text.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

Text FlagsText(const ReportRow& row) {
  Text flags;
  for (const Text& flag : FlagWords(row)) flags += (flags.empty() ? "" : ", ") + flag;
  return flags;
}

Text NewWordText(const ReportRow& row, std::int16_t word) {
  return row.Outcome == Verdict::Expired ? std::to_string(word) : Text{};
}

// One byte as the escaped text shows it.
Text EscapedByte(char byte, bool escapeBackslash) {
  auto value = static_cast<unsigned char>(byte);
  if (byte == '\\' && escapeBackslash) return "\\\\";
  if (value < 32 || value > 126) return {'\\', 'x', HexDigits[value >> 4], HexDigits[value & 0xF]};
  return Text(1, byte);
}

// What stands for the part of a text left out; a cut expiry text also lacks its closing quote.
constexpr const char* CutMark = "...";
constexpr std::size_t CutMarkWidth = 3;

// The expiry text in double quotes, cut after a whole escape to fit width.
Text ExpiryCell(const Text& bytes, std::size_t width) {
  Text whole = "\"" + VisibleText(bytes) + "\"";
  if (whole.size() <= width) return whole;
  Text cell = "\"";
  for (char byte : bytes) {
    Text escaped = EscapedByte(byte, true);
    if (cell.size() + escaped.size() + CutMarkWidth > width) break;
    cell += escaped;
  }
  return cell + CutMark;
}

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
  std::size_t recordWidth = std::max(RecordWidth, std::to_string(recordCount).size());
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

Text CsvField(const Text& field) {
  if (field.find_first_of(",\"\r\n") == Text::npos) return field;
  Text quoted = "\"";
  for (char byte : field) quoted += byte == '"' ? Text("\"\"") : Text(1, byte);
  return quoted + "\"";
}

Text NumberWords(float value) { return TrimBlanks(NumberText(value)); }

Text CountWords(std::int64_t count) { return NumberWords(static_cast<float>(count)); }

Text ModeText(bool mode) { return mode ? "on" : "off"; }

}  // namespace

Text VisibleText(const Text& bytes) { return EscapedText(bytes, true); }

Text EscapedText(const Text& bytes, bool escapeBackslash) {
  Text visible;
  for (char byte : bytes) visible += EscapedByte(byte, escapeBackslash);
  return visible;
}

Text VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Expired: return "expired";
    case Verdict::Current: return "current";
    case Verdict::Exempt: return "exempt";
    case Verdict::Stops: return "stops";
  }
  return {};
}

std::vector<Text> FlagWords(const ReportRow& row) {
  std::vector<Text> flags;
  if (row.Outcome == Verdict::Stops) flags.push_back(ErrorText(ErrTypeMismatch));
  if (row.BlankExpiry) flags.push_back("blank");
  if (row.UnreadableExpiry) flags.push_back("unreadable");
  if (row.NinetiesExpiry) flags.push_back("1990s");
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

Text FormatTableTitles(std::int64_t recordCount) {
  return TableLine({"Record", "Level", "Expiry", "Lock", "Delete", "Verdict", "Flags"},
                   TableWidths(recordCount));
}

Text FormatTableRow(const ReportRow& row, std::int64_t recordCount) {
  ColumnWidths widths = TableWidths(recordCount);
  return TableLine({std::to_string(row.RecordNumber), std::to_string(row.Level),
                    ExpiryCell(row.ExpiryText, widths[ExpiryColumn]),
                    std::to_string(row.LockWord), std::to_string(row.DeleteWord),
                    VerdictText(row.Outcome), FlagsText(row)},
                   widths);
}

Text FormatCsvRow(const ReportRow& row) {
  const Text fields[] = {std::to_string(row.RecordNumber),     std::to_string(row.RecordBase),
                         std::to_string(row.Level),            VisibleText(row.ExpiryText),
                         std::to_string(row.LockWord),         std::to_string(row.DeleteWord),
                         VerdictText(row.Outcome),             NewWordText(row, row.NewLockWord),
                         NewWordText(row, row.NewDeleteWord), FlagsText(row)};
  Text line;
  for (const Text& field : fields) line += (line.empty() ? "" : ",") + CsvField(field);
  return line + "\n";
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
