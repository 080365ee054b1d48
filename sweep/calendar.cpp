// The clock texts of a run, today's day number, and the day number of a user's expiry date.
#include "sweep/calendar.h"

#include "host/host_clock.h"
#include "runtime/number_scan.h"
#include "runtime/text.h"

namespace {

constexpr Location MonthPieceLocation{0x1300, 0x0001};
constexpr Location DayPieceLocation{0x1300, 0x0002};
constexpr Location YearPieceLocation{0x1300, 0x0003};

constexpr double YearWeight = 365;
constexpr int HalfSecond = 50;
constexpr std::size_t PieceLength = 2;
constexpr std::size_t DayPiecePosition = 4;

// A field of the clock texts, zero-padded to the given width.
Text DigitsText(int value, int width) {
  Text digits(static_cast<std::size_t>(width), '0');
  for (int place = width - 1; place >= 0 && value > 0; --place, value /= 10) {
    digits[static_cast<std::size_t>(place)] = static_cast<char>('0' + value % 10);
  }
  return digits;
}

Text FirstCharacters(const Text& text, std::size_t count) { return text.substr(0, count); }

Text LastCharacters(const Text& text, std::size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

// Positions count from 1; a text shorter than the position gives an empty piece.
Text CharactersFrom(const Text& text, std::size_t position, std::size_t count) {
  return text.size() < position ? Text() : text.substr(position - 1, count);
}

float TwoDigitValue(std::string_view text, std::size_t at) {
  return static_cast<float>((text[at] - '0') * 10 + (text[at + 1] - '0'));
}

// One piece of a date into its part; false, with the failure at the piece's step, when the
// scanner fails it.
bool ScanPiece(const Text& piece, Location where, float& part, DateScan& scan) {
  NumberScan number = ScanNumberOrFailure(piece);
  if (number.Failure != 0) {
    scan.Failure = number.Failure;
    scan.Where = where;
    return false;
  }
  part = static_cast<float>(number.Value);
  return true;
}

// The pieces in turn; the first that fails ends the reading.
DateScan ScanDateParts(const Text& dateText) {
  DateScan scan;
  if (ScanPiece(FirstCharacters(dateText, PieceLength), MonthPieceLocation, scan.Parts.Month,
                scan) &&
      ScanPiece(CharactersFrom(dateText, DayPiecePosition, PieceLength), DayPieceLocation,
                scan.Parts.Day, scan)) {
    ScanPiece(LastCharacters(dateText, PieceLength), YearPieceLocation, scan.Parts.Year, scan);
  }
  return scan;
}

DateParts DatePartsOf(const Text& dateText) { return DatePartsOrRaise(ScanDateParts(dateText)); }

// Nearly every expiry text has this shape, and each of its pieces reads as the two digits it
// shows, so the scanner is not needed for it.
bool PlainDateParts(std::string_view text, DateParts& parts) {
  constexpr std::size_t PlainLength = 8;  // "MM/DD/YY"
  if (text.size() != PlainLength || text[2] != '/' || text[5] != '/' || !IsDigit(text[0]) ||
      !IsDigit(text[1]) || !IsDigit(text[3]) || !IsDigit(text[4]) || !IsDigit(text[6]) ||
      !IsDigit(text[7]))
    return false;
  parts = {TwoDigitValue(text, 0), TwoDigitValue(text, 3), TwoDigitValue(text, 6)};
  return true;
}

// A one-digit month written with "/" gains a leading "0", so the day starts at its fixed place.
DateScan ScannedDateParts(const Text& expiryText) {
  Text date(TrimBlanks(expiryText));
  if (date.size() >= 2 && date[1] == '/') date.insert(date.begin(), '0');
  return ScanDateParts(date);
}

}  // namespace

// Each part is held in single precision as it is read; the sum is taken in double precision and
// rounded to single precision once, so the result does not depend on intermediate roundings.
DayNumber DayNumberOfParts(const DateParts& parts, float graceDays) {
  double sum = parts.Year * YearWeight + parts.Month * static_cast<double>(MonthWeight);
  sum += parts.Day;
  sum += graceDays;
  return static_cast<DayNumber>(sum);
}

// A leap second reads 60, and rounded up 61: every second from 60 on carries into the minute.
Text ClockTimeText(int hour, int minute, int second, int hundredths) {
  if (hundredths >= HalfSecond) ++second;
  if (second >= 60) {
    second -= 60;
    ++minute;
  }
  if (minute == 60) {
    minute = 0;
    ++hour;
  }
  return DigitsText(hour, 2) + ":" + DigitsText(minute, 2) + ":" + DigitsText(second, 2);
}

Text ClockDateText(int year, int month, int day) {
  return DigitsText(month, 2) + "-" + DigitsText(day, 2) + "-" + DigitsText(year, 4);
}

Text LogHeaderLine(const Text& dateText, const Text& timeText) {
  const Text stars(13, '*');
  return stars + " " + dateText + " * " + timeText + " " + stars + " ";
}

DayNumber DayNumberOfDate(const Text& dateText, float graceDays) {
  return DayNumberOfParts(DatePartsOf(dateText), graceDays);
}

Today TakeToday() {
  ClockReading clock = ReadHostClock();
  Today today;
  today.TimeText = ClockTimeText(clock.Hour, clock.Minute, clock.Second, clock.Hundredths);
  today.DateText = ClockDateText(clock.Year, clock.Month, clock.Day);
  today.TodayNumber = DayNumberOfDate(today.DateText, 0);
  today.HeaderLine = LogHeaderLine(today.DateText, today.TimeText);
  return today;
}

bool PlainExpiryDayNumber(std::string_view text, float graceDays, DayNumber& dayNumber) {
  DateParts parts;
  if (!PlainDateParts(text, parts)) return false;
  dayNumber = DayNumberOfParts(parts, graceDays);
  return true;
}

DayNumber ScannedExpiryDayNumber(const Text& expiryText, float graceDays) {
  return DayNumberOfParts(DatePartsOrRaise(ScannedDateParts(expiryText)), graceDays);
}

DateParts DatePartsOrRaise(const DateScan& scan) {
  if (scan.Failure != 0) RaiseError(scan.Failure, scan.Where);
  return scan.Parts;
}

DateScan ScanExpiryDate(std::string_view expiryText) {
  DateScan scan;
  if (PlainDateParts(expiryText, scan.Parts)) return scan;
  return ScannedDateParts(Text(expiryText));
}

DateParts ExpiryDateParts(std::string_view expiryText) {
  return DatePartsOrRaise(ScanExpiryDate(expiryText));
}

DayNumber ExpiryDayNumber(std::string_view expiryText, float graceDays) {
  return DayNumberOfParts(ExpiryDateParts(expiryText), graceDays);
}
