// The judging of a dry run: every record as the sweep decides it, with the flags that tell a
// sysop which expiry texts read otherwise than they look, and the day a listing is judged for.
#include "report/report_judge.h"

#include <algorithm>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "sweep/calendar.h"
#include "sweep/sweep_users.h"
#include "sweep/user_file.h"

namespace {

constexpr int FirstNinetiesYear = 90;

// A date as an expiry text shows it: month and day of one or two digits and a two-digit year,
// separated by two equal slashes or hyphens, after the blanks the sweep trims.
struct ShownDate {
  bool Valid = false;
  int Month = 0;
  int Day = 0;
  int Year = 0;
};

// Reads one to maxDigits digits at position; false when there are none or more.
bool TakeNumber(std::string_view text, std::size_t& position, std::size_t maxDigits, int& value) {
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
  std::string_view text = TrimBlanks(expiryText);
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

// The sweep reads a text as the date it shows when both give the same day number; the date it
// shows is read as the clock's date would be, two digits a piece. Only the last two digits of
// the year count in a day number, so the century is immaterial.
bool ReadsAsShown(const DateParts& read, const ShownDate& date) {
  DateParts shown = {static_cast<float>(date.Month), static_cast<float>(date.Day),
                     static_cast<float>(date.Year)};
  return DayNumberOfParts(read, 0) == DayNumberOfParts(shown, 0);
}

// The flags come from the parts the sweep's own reading of the text gave, so that no text is
// read twice, whatever its shape.
void JudgeExpiryFlags(ReportRow& row, const DateParts& read) {
  row.BlankExpiry = IsBlankExpiry(row.ExpiryText);
  if (row.BlankExpiry) return;
  ShownDate date = ShownDateOf(row.ExpiryText);
  row.UnreadableExpiry = !date.Valid || !ReadsAsShown(read, date);
  row.NinetiesExpiry = date.Valid && date.Year >= FirstNinetiesYear;
}

bool IsFlagged(const ReportRow& row) {
  return row.BlankExpiry || row.UnreadableExpiry || row.NinetiesExpiry || row.ZeroRecord ||
         row.Outcome == Verdict::Stops;
}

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

}  // namespace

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

Today ReportToday(const Text& todayText) {
  if (todayText.empty()) return TakeToday();
  Today today;
  today.DateText = todayText;
  today.TodayNumber = DayNumberOfDate(today.DateText, 0);
  // No clock is read for a day that is given; the header line keeps its fixed width.
  today.TimeText = ClockTimeText(0, 0, 0, 0);
  today.HeaderLine = LogHeaderLine(today.DateText, today.TimeText);
  return today;
}

ReportRow JudgeUser(std::int64_t recordNumber, std::string_view expiryText, std::int16_t level,
                    std::int16_t lockWord, std::int16_t deleteWord, const SweepConfig& config,
                    DayNumber todayNumber) {
  ReportRow row;
  row.RecordNumber = recordNumber;
  row.RecordBase = (recordNumber - 1) * UserRecordSize;
  row.Level = level;
  row.ExpiryText = Text(expiryText);
  row.LockWord = lockWord;
  row.DeleteWord = deleteWord;
  DateScan expiry;
  RecordDecision decision = JudgeRecordDate(level, expiryText, config, todayNumber, expiry);
  // The one failure an expiry text can cause: the report shows where the sweep would stop
  // instead of stopping itself. Every other failure ends the report as it would end a run.
  if (expiry.Failure == ErrTypeMismatch) {
    row.Outcome = Verdict::Stops;
    return row;
  }
  DatePartsOrRaise(expiry);
  row.Outcome = decision.Expired    ? Verdict::Expired
                : decision.Examined ? Verdict::Current
                                    : Verdict::Exempt;
  row.NewLockWord = decision.LockWord;
  row.NewDeleteWord = decision.DeleteWord;
  if (decision.Examined) JudgeExpiryFlags(row, expiry.Parts);
  return row;
}

bool ChangesWords(const ReportRow& row) {
  return row.Outcome == Verdict::Expired &&
         (row.LockWord != row.NewLockWord || row.DeleteWord != row.NewDeleteWord);
}

ReportTotals JudgeUserFile(std::int64_t recordCount, const SweepConfig& config,
                           DayNumber todayNumber, bool allRecords,
                           const std::function<void(const ReportRow&)>& list,
                           const std::function<void()>& judged) {
  ReportTotals totals;
  totals.RecordCount = recordCount;
  for (std::int64_t recordNumber = 1; recordNumber <= recordCount; ++recordNumber) {
    std::int64_t recordBase = (recordNumber - 1) * UserRecordSize;
    char bytes[UserFieldsWidth];
    UserFields fields = ReadUserFields(recordBase, bytes);
    ReportRow row = JudgeUser(recordNumber, fields.ExpiryText, fields.SecurityLevel,
                              fields.LockWord, fields.DeleteWord, config, todayNumber);
    // Such a record reads as a user of level 0 with a blank expiry, whom the sweep marks; it is
    // flagged, as the expiry texts are, where the sweep examines it.
    row.ZeroRecord = fields.AllZero && row.Outcome != Verdict::Exempt;
    ++totals.CheckedCount;
    if (row.Outcome == Verdict::Expired) ++totals.ExpiredCount;
    if (ChangesWords(row)) ++totals.ChangedCount;
    totals.LockedCount += row.NewLockWord;
    totals.DeletedCount += row.NewDeleteWord;
    bool listed = allRecords || row.Outcome == Verdict::Expired || row.Outcome == Verdict::Stops;
    if (!listed && IsFlagged(row)) ++totals.FlaggedUnlisted;
    if (listed) list(row);
    if (row.Outcome == Verdict::Stops) {
      totals.Stops = true;
      break;
    }
    judged();
  }
  return totals;
}

ReportTotals JudgeUserFile(std::int64_t recordCount, const SweepConfig& config,
                           DayNumber todayNumber, bool allRecords,
                           const std::function<void(const ReportRow&)>& list) {
  return JudgeUserFile(recordCount, config, todayNumber, allRecords, list, [] {});
}
