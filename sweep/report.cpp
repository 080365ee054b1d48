// The dry run of the sweep: the same configuration, clock, user-file reads and expiry test as a
// run, through a read-only channel, so that a sysop sees whom the next run marks before it does.
#include "sweep/report.h"

#include <algorithm>
#include <array>
#include <new>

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

void JudgeExpiryFlags(ReportRow& row) {
  row.BlankExpiry = IsBlankExpiry(row.ExpiryText);
  if (row.BlankExpiry) return;
  ShownDate date = ShownDateOf(row.ExpiryText);
  row.UnreadableExpiry = !date.Valid || !ReadsAsShown(row.ExpiryText, date);
  row.NinetiesExpiry = date.Valid && date.Year >= FirstNinetiesYear;
}

bool IsFlagged(const ReportRow& row) {
  return row.BlankExpiry || row.UnreadableExpiry || row.NinetiesExpiry ||
         row.Outcome == Verdict::Stops;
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

Text FlagsText(const ReportRow& row) {
  Text flags;
  auto add = [&flags](const Text& flag) { flags += (flags.empty() ? "" : ", ") + flag; };
  if (row.Outcome == Verdict::Stops) add(ErrorText(ErrTypeMismatch));
  if (row.BlankExpiry) add("blank");
  if (row.UnreadableExpiry) add("unreadable");
  if (row.NinetiesExpiry) add("1990s");
  return flags;
}

Text NewWordText(const ReportRow& row, std::int16_t word) {
  return row.Outcome == Verdict::Expired ? std::to_string(word) : Text{};
}

constexpr std::size_t ColumnCount = 10;
using RowCells = std::array<Text, ColumnCount>;

RowCells CellsOf(const ReportRow& row, const Text& expiry) {
  return {std::to_string(row.RecordNumber), std::to_string(row.RecordBase),
          std::to_string(row.Level),        expiry,
          std::to_string(row.LockWord),     std::to_string(row.DeleteWord),
          VerdictText(row.Outcome),         NewWordText(row, row.NewLockWord),
          NewWordText(row, row.NewDeleteWord), FlagsText(row)};
}

// Which table columns hold numbers, set flush right.
constexpr std::array<bool, ColumnCount> RightAligned = {true, true, true, false, true,
                                                        true, false, true, true, false};

Text TableLine(const RowCells& cells, const std::array<std::size_t, ColumnCount>& widths) {
  Text line;
  for (std::size_t column = 0; column < ColumnCount; ++column) {
    if (column > 0) line += "  ";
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

Text ModeText(const Text& mode) { return ModeIsOn(mode) ? "on" : "off"; }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

// A refused or short write of the listing ends the report as a failed write ends a run.
void WriteStandardOutput(const Text& text) { WriteStandardOutputText(text, StandardOutputLocation); }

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
  Report report = JudgeUserFile(recordCount, config, todayNumber, options.AllRecords);
  if (options.Csv) {
    WriteStandardOutput(FormatCsv(report.Rows));
  } else {
    WriteStandardOutput(FormatHeading(config, dateText, recordCount) + "\n" +
                        FormatTable(report.Rows) + "\n" + FormatTotals(report.Totals));
  }
}

}  // namespace

Text VisibleText(const Text& bytes) { return EscapedText(bytes, true); }

Text EscapedText(const Text& bytes, bool escapeBackslash) {
  Text visible;
  for (char byte : bytes) {
    auto value = static_cast<unsigned char>(byte);
    if (byte == '\\' && escapeBackslash) {
      visible += "\\\\";
    } else if (value < 32 || value > 126) {
      visible += "\\x";
      visible += HexDigits[value >> 4];
      visible += HexDigits[value & 0xF];
    } else {
      visible += byte;
    }
  }
  return visible;
}

bool IsCalendarDate(const Text& text) {
  if (text.size() != 10 || text[2] != '-' || text[5] != '-') return false;
  for (std::size_t position : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (!IsDigit(text[position])) return false;
  }
  int month = std::stoi(text.substr(0, 2));
  int day = std::stoi(text.substr(3, 2));
  int year = std::stoi(text.substr(6, 4));
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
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

Report JudgeUserFile(std::int64_t recordCount, const SweepConfig& config, DayNumber todayNumber,
                     bool allRecords) {
  Report report;
  report.Totals.RecordCount = recordCount;
  for (std::int64_t recordNumber = 1; recordNumber <= recordCount; ++recordNumber) {
    std::int64_t recordBase = (recordNumber - 1) * UserRecordSize;
    Text expiryText = ReadExpiryText(recordBase);
    std::int16_t level = ReadSecurityLevel(recordBase);
    std::int16_t lockWord = ReadLockWord(recordBase);
    std::int16_t deleteWord = ReadDeleteWord(recordBase);
    ReportRow row = JudgeUser(recordNumber, expiryText, level, lockWord, deleteWord, config,
                              todayNumber);
    ++report.Totals.CheckedCount;
    report.Totals.LockedCount += row.NewLockWord;
    report.Totals.DeletedCount += row.NewDeleteWord;
    bool listed = allRecords || row.Outcome == Verdict::Expired || row.Outcome == Verdict::Stops;
    if (!listed && IsFlagged(row)) ++report.Totals.FlaggedUnlisted;
    bool stops = row.Outcome == Verdict::Stops;
    if (listed) report.Rows.push_back(std::move(row));
    if (stops) {
      report.Totals.Stops = true;
      break;
    }
  }
  return report;
}

Text FormatHeading(const SweepConfig& config, const Text& dateText, std::int64_t recordCount) {
  return EscapedText(config.BbsDirectory, false) + "MWORK\\USERS.DAT as of " + dateText + ": " +
         std::to_string(recordCount) + (recordCount == 1 ? " record" : " records") +
         "; levels up to " + std::to_string(config.MaxSweepLevel) + ", grace days " +
         NumberWords(config.GraceDays) + "; lock " + ModeText(config.LockMode) + ", delete " +
         ModeText(config.DeleteMode) + "\n";
}

Text FormatTable(const std::vector<ReportRow>& rows) {
  const RowCells heading = {"Record", "Offset", "Level",    "Expiry",     "Lock",
                            "Delete", "Verdict", "New lock", "New delete", "Flags"};
  std::vector<RowCells> lines;
  lines.reserve(rows.size());
  std::array<std::size_t, ColumnCount> widths{};
  for (std::size_t column = 0; column < ColumnCount; ++column) {
    widths[column] = heading[column].size();
  }
  for (const ReportRow& row : rows) {
    lines.push_back(CellsOf(row, "\"" + VisibleText(row.ExpiryText) + "\""));
    for (std::size_t column = 0; column < ColumnCount; ++column) {
      widths[column] = std::max(widths[column], lines.back()[column].size());
    }
  }
  Text table = TableLine(heading, widths);
  for (const RowCells& cells : lines) table += TableLine(cells, widths);
  return table;
}

Text FormatCsv(const std::vector<ReportRow>& rows) {
  Text csv = "record,offset,level,expiry,lock,delete,verdict,new_lock,new_delete,flags\n";
  for (const ReportRow& row : rows) {
    RowCells cells = CellsOf(row, VisibleText(row.ExpiryText));
    for (std::size_t column = 0; column < ColumnCount; ++column) {
      csv += (column > 0 ? "," : "") + CsvField(cells[column]);
    }
    csv += "\n";
  }
  return csv;
}

Text FormatTotals(const ReportTotals& totals) {
  Text counts = "deleted " + NumberWords(static_cast<float>(totals.DeletedCount)) +
                ", locked out " + NumberWords(static_cast<float>(totals.LockedCount));
  Text checked = "records checked " + std::to_string(totals.CheckedCount) + " of " +
                 std::to_string(totals.RecordCount);
  Text line;
  if (totals.Stops) {
    line = "The sweep stops at record " + std::to_string(totals.CheckedCount) + " with \"" +
           ErrorText(ErrTypeMismatch) + "\" (exit status " + std::to_string(ErrTypeMismatch) +
           ") and writes no run log entry; before it: " + counts + "; " + checked;
  } else {
    line = "Run log totals: " + counts + "; " + checked;
  }
  if (totals.FlaggedUnlisted > 0) {
    line += "; flagged but not marked " + std::to_string(totals.FlaggedUnlisted) + " (see --all)";
  }
  return line + "\n";
}

int RunReport(const ReportOptions& options) {
  ConsoleProbe console = StartRun();
  try {
    ListReport(options);
  } catch (const RunFailure& failure) {
    return FailRun(failure, console);
  } catch (const std::bad_alloc&) {
    return FailRun(RunFailure{ErrOutOfMemory, MemoryLocation}, console);
  } catch (...) {
    return FailUnexpectedly("qalsweep-report");
  }
  return EndRun(console);
}
