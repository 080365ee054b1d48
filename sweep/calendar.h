// The clock texts and day numbers that decide whether a user has expired.
#pragma once

#include <string_view>

#include "runtime/errors.h"
#include "sweep/types.h"

// Weight of a month in a day number. With the year weighed 365 and the day added as it is, a
// weight above 30 and below 335/11 makes day numbers rise over every calendar date; a quarter
// keeps every sum exact in single precision.
inline constexpr float MonthWeight = 30.25f;

// The moment a run takes once, at its start.
struct Today {
  Text TimeText;        // hh:mm:ss, the hour may read 24 just before midnight
  Text DateText;        // mm-dd-yyyy
  DayNumber TodayNumber = 0;
  Text HeaderLine;      // the run log's first line
};

Text ClockTimeText(int hour, int minute, int second, int hundredths);
Text ClockDateText(int year, int month, int day);
Text LogHeaderLine(const Text& dateText, const Text& timeText);
DayNumber DayNumberOfDate(const Text& dateText, float graceDays);

Today TakeToday();
// The three pieces of a date as the sweep reads them, each in single precision, before any grace
// days are added: a text is read once and its day number taken with and without grace.
struct DateParts {
  float Month = 0;
  float Day = 0;
  float Year = 0;
};
DateParts ExpiryDateParts(std::string_view expiryText);
// The same reading for a caller that needs to know whether it fails: the parts, or the error
// number of the first piece the scanner fails and that piece's location.
struct DateScan {
  DateParts Parts;
  int Failure = 0;
  Location Where{};
};
DateScan ScanExpiryDate(std::string_view expiryText);
// The parts read, or the reading's failure raised at its piece's location.
DateParts DatePartsOrRaise(const DateScan& scan);
DayNumber DayNumberOfParts(const DateParts& parts, float graceDays);

DayNumber ExpiryDayNumber(std::string_view expiryText, float graceDays);
// The two ways ExpiryDayNumber takes: the plain shape "MM/DD/YY" read straight from its digits
// (false for any other text), and the general reading through the number scanner.
bool PlainExpiryDayNumber(std::string_view expiryText, float graceDays, DayNumber& dayNumber);
DayNumber ScannedExpiryDayNumber(const Text& expiryText, float graceDays);
