// The dry run of the sweep: the same configuration, clock, user-file reads and expiry test as a
// run, through a read-only channel, so that a sysop sees whom the next run marks before it does.
#include "sweep/report.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "services/errors.h"
#include "services/fatal.h"
#include "services/host_console.h"
#include "services/number_text.h"
#include "sweep/calendar.h"
#include "sweep/config.h"
#include "sweep/sweep_users.h"
#include "sweep/user_file.h"

namespace {

constexpr Location StandardOutputLocation{0x1800, 0x0001};
constexpr Location MemoryLocation{0x1800, 0x0002};

constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr int FirstNinetiesYear = 90;

// A date as an expiry text shows it: month and day of one or two digits and a two-digit year,
// separated by two equal slashes or hyphens, after the blanks the sweep trims.
struct ShownDate {
  bool Valid = false;
  int Month = 0;
  int Day = 0;
  int Year = 0;
};

bool IsDigit(char byte) { return byte >= '0' && byte <= '9'; }

Text TrimBlanks(const Text& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == Text::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Reads one to maxDigits digits at position; false when there are none or more.
bool TakeNumber(const Text& text, std::size_t& position, std::size_t maxDigits, int& value) {
  std::size_t start = position;
  value = 0;
  while (position < text.size() && IsDigit(text[position])) {
    value = value * 10 + (text[position] - '0');
    ++position;
  }
  std::size_t digits = position - start;
  return digits >= 1 && digits <= maxDigits;
}

ShownDate ShownDateOf(const Text& expiryText) {
  Text text = TrimBlanks(expiryText);
  ShownDate date;
  std::size_t position = 0;
  if (!TakeNumber(text, position, 2, date.Month) || position >= text.size()) return {};
  char separator = text[position++];
  if (separator != '/' && separator != '-') return {};
  if (!TakeNumber(text, position, 2, date.Day) || position >= text.size()) return {};
  if (text[position++] != separator) return {};
  std::size_t yearStart = position;
  if (!TakeNumber(text, position, 2, date.Year) || position - yearStart != 2) return {};
  if (position != text.size()) return {};
  date.Valid = date.Month >= 1 && date.Month <= 12 && date.Day >= 1 && date.Day <= 31;
  return date;
}

bool IsBlankExpiry(const Text& expiryText) {
  return std::all_of(expiryText.begin(), expiryText.end(),
                     [](char byte) { return byte == ' ' || byte == '\0'; });
}

// The sweep reads a text as the date it shows when both give the same day number. Only the
// last two digits of the year count in a day number, so the century chosen here is immaterial.
bool ReadsAsShown(const Text& expiryText, const ShownDate& date) {
  Text dateText = ClockDateText(2000 + date.Year, date.Month, date.Day);
  return ExpiryDayNumber(expiryText, 0) == DayNumberOfDate(dateText, 0);
}

// A text of the plain shape reads as the very digits it shows: only a text of another shape is
// read a second time, through the scanner, to tell whether it reads as the date it shows.
void JudgeExpiryFlags(ReportRow& row) {
  row.BlankExpiry = IsBlankExpiry(row.ExpiryText);
  if (row.BlankExpiry) return;
  ShownDate date = ShownDateOf(row.ExpiryText);
  DayNumber plainNumber;
  bool plain = PlainExpiryDayNumber(row.ExpiryText, 0, plainNumber);
  row.UnreadableExpiry = !date.Valid || (!plain && !ReadsAsShown(row.ExpiryText, date));
  row.NinetiesExpiry = date.Valid && date.Year >= FirstNinetiesYear;
}

bool IsFlagged(const ReportRow& row) {
  return row.BlankExpiry || row.UnreadableExpiry || row.NinetiesExpiry ||
         row.Outcome == Verdict::Stops;
}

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

Text ModeText(const Text& mode) { return ModeIsOn(mode) ? "on" : "off"; }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

// Digits at the given positions of text, and the value they make; false when one is no digit.
bool TakeDigits(const Text& text, std::size_t position, std::size_t count, int& value) {
  value = 0;
  for (std::size_t at = position; at < position + count; ++at) {
    if (!IsDigit(text[at])) return false;
    value = value * 10 + (text[at] - '0');
  }
  return true;
}

// The listing is gathered and handed to standard output in larger writes, or line by line to a
// terminal, where a person watches it grow. A refused or short write ends the report as a failed
// write ends a run.
constexpr std::size_t ListingGatherLimit = 64 * 1024;
Text PendingListing;

void HandOverListing() {
  Text bytes;
  bytes.swap(PendingListing);
  WriteStandardOutputText(bytes, StandardOutputLocation);
}

void List(const Text& text) {
  PendingListing += text;
  if (PendingListing.size() >= ListingGatherLimit || IsStandardOutputTerminal()) {
    HandOverListing();
  }
}

// On the way to a failure's report, the rows judged before it still go out ahead of it; a write
// refused here would only hide the failure being reported, so it is not reported itself.
void HandOverListingBeforeReport() {
  WriteConsole(PendingListing);
  PendingListing.clear();
  FlushConsole();
}

void ListReport(const ReportOptions& options) {
  SweepConfig config = ReadSweepConfig();
  NormaliseModes(config);
  Text dateText = options.TodayText;
  DayNumber todayNumber = 0;
  if (dateText.empty()) {
    Today today = TakeToday();
    dateText = today.DateText;
    todayNumber = today.TodayNumber;
  } else {
    todayNumber = DayNumberOfDate(dateText, 0);
  }
  std::int64_t recordCount = OpenUserFileReadOnly(config);
  ReportTotals totals;
  switch (options.Format) {
    case ReportFormat::Table:
      List(FormatHeading(config, dateText, recordCount) + "\n" + FormatTableTitles(recordCount));
      totals = JudgeUserFile(recordCount, config, todayNumber, options.AllRecords,
                             [recordCount](const ReportRow& row) {
                               List(FormatTableRow(row, recordCount));
                             });
      List("\n" + FormatTotals(totals));
      break;
    case ReportFormat::Csv:
      List(CsvHeader);
      JudgeUserFile(recordCount, config, todayNumber, options.AllRecords,
                    [](const ReportRow& row) { List(FormatCsvRow(row)); });
      break;
    case ReportFormat::Json: {
      List(FormatJsonStart(config, dateText, recordCount, options.AllRecords));
      bool firstRow = true;
      totals = JudgeUserFile(recordCount, config, todayNumber, options.AllRecords,
                             [&firstRow](const ReportRow& row) {
                               List(FormatJsonRow(row, firstRow));
                               firstRow = false;
                             });
      List(FormatJsonEnd(totals));
      break;
    }
  }
  HandOverListing();
}

}  // namespace

Text VisibleText(const Text& bytes) { return EscapedText(bytes, true); }

Text EscapedText(const Text& bytes, bool escapeBackslash) {
  Text visible;
  for (char byte : bytes) visible += EscapedByte(byte, escapeBackslash);
  return visible;
}

Text CalendarDateText(const Text& text) {
  if (text.size() != 10) return {};
  int month = 0;
  int day = 0;
  int year = 0;
  bool isoForm = text[4] == '-' && text[7] == '-';
  bool fixedForm = text[2] == '-' && text[5] == '-';
  if (isoForm) {
    if (!TakeDigits(text, 0, 4, year) || !TakeDigits(text, 5, 2, month) ||
        !TakeDigits(text, 8, 2, day))
      return {};
  } else if (fixedForm) {
    if (!TakeDigits(text, 0, 2, month) || !TakeDigits(text, 3, 2, day) ||
        !TakeDigits(text, 6, 4, year))
      return {};
  } else {
    return {};
  }
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return {};
  return ClockDateText(year, month, day);
}

ReportRow JudgeUser(std::int64_t recordNumber, const Text& expiryText, std::int16_t level,
                    std::int16_t lockWord, std::int16_t deleteWord, const SweepConfig& config,
                    DayNumber todayNumber) {
  ReportRow row;
  row.RecordNumber = recordNumber;
  row.RecordBase = (recordNumber - 1) * UserRecordSize;
  row.Level = level;
  row.ExpiryText = expiryText;
  row.LockWord = lockWord;
  row.DeleteWord = deleteWord;
  // The same comparison as the sweep's level test, to tell an exempt record from a current one.
  bool examined = config.MaxSweepLevel >= level;
  bool expired = false;
  try {
    expired = IsExpiredUser(level, expiryText, config, todayNumber);
  } catch (const RunFailure& failure) {
    // The one failure an expiry text can cause: the report shows where the sweep would stop
    // instead of stopping itself. Every other failure ends the report as it would end a run.
    if (failure.Number != ErrTypeMismatch) throw;
    row.Outcome = Verdict::Stops;
    return row;
  }
  if (expired) {
    row.Outcome = Verdict::Expired;
    row.NewLockWord = ModeIsOn(config.LockMode) ? 1 : 0;
    row.NewDeleteWord = ModeIsOn(config.DeleteMode) ? 1 : 0;
  } else {
    row.Outcome = examined ? Verdict::Current : Verdict::Exempt;
  }
  if (examined) JudgeExpiryFlags(row);
  return row;
}

ReportTotals JudgeUserFile(std::int64_t recordCount, const SweepConfig& config,
                           DayNumber todayNumber, bool allRecords,
                           const std::function<void(const ReportRow&)>& list) {
  ReportTotals totals;
  totals.RecordCount = recordCount;
  for (std::int64_t recordNumber = 1; recordNumber <= recordCount; ++recordNumber) {
    std::int64_t recordBase = (recordNumber - 1) * UserRecordSize;
    Text expiryText = ReadExpiryText(recordBase);
    std::int16_t level = ReadSecurityLevel(recordBase);
    std::int16_t lockWord = ReadLockWord(recordBase);
    std::int16_t deleteWord = ReadDeleteWord(recordBase);
    ReportRow row = JudgeUser(recordNumber, expiryText, level, lockWord, deleteWord, config,
                              todayNumber);
    ++totals.CheckedCount;
    totals.LockedCount += row.NewLockWord;
    totals.DeletedCount += row.NewDeleteWord;
    bool listed = allRecords || row.Outcome == Verdict::Expired || row.Outcome == Verdict::Stops;
    if (!listed && IsFlagged(row)) ++totals.FlaggedUnlisted;
    if (listed) list(row);
    if (row.Outcome == Verdict::Stops) {
      totals.Stops = true;
      break;
    }
  }
  return totals;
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

int RunReport(const ReportOptions& options) {
  try {
    ListReport(options);
  } catch (const RunFailure& failure) {
    HandOverListingBeforeReport();
    return FailReport(failure);
  } catch (const std::bad_alloc&) {
    HandOverListingBeforeReport();
    return FailReport(RunFailure{ErrOutOfMemory, MemoryLocation});
  } catch (...) {
    return FailUnexpectedly("qalsweep-report");
  }
  return EndReport();
}
