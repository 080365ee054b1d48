// Expiry day numbers: any expiry text either gives a finite day number or fails with 13; and two
// valid dates written in any of the forms a user record holds (mm/dd/yy, m/dd/yy, mm-dd-yy,
// padded with blanks) give day numbers in calendar order, the same for every form, with whole
// and quarter grace days added exactly.
#include <cmath>
#include <cstdio>
#include <tuple>

#include "fuzz_support.h"
#include "sweep/calendar.h"

namespace {

constexpr std::size_t ExpiryFieldWidth = 8;

struct Date {
  int Year, Month, Day;  // two-digit year of 2000 to 2099
  auto operator<=>(const Date&) const = default;
};

int DaysInMonth(int year, int month) {
  constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0;  // 2000 is a leap year, and no other century year is in range
  return month == 2 && leap ? 29 : Days[month - 1];
}

Date DateFrom(const std::uint8_t* bytes) {
  Date date{bytes[0] % 100, 1 + bytes[1] % 12, 1};
  date.Day = 1 + bytes[2] % DaysInMonth(date.Year, date.Month);
  return date;
}

// The date in one of the forms a user record may hold; each reads as the same date.
Text Written(const Date& date, int form) {
  char text[16];
  if (form % 3 == 1 && date.Month < 10)
    std::snprintf(text, sizeof text, "%d/%02d/%02d", date.Month, date.Day, date.Year);
  else
    std::snprintf(text, sizeof text, form % 3 == 2 ? "%02d-%02d-%02d" : "%02d/%02d/%02d",
                  date.Month, date.Day, date.Year);
  Text written = text;
  if (form / 3 % 2 == 1)
    written.insert(0, ExpiryFieldWidth - written.size(), ' ');
  else
    written.resize(ExpiryFieldWidth, ' ');
  return written;
}

float DayNumberChecked(const Text& text, float grace) {
  try {
    float number = ExpiryDayNumber(text, grace);
    Require(std::isfinite(number), "a day number that is not finite");
    return number;
  } catch (const RunFailure& failure) {
    RequireNumberIn(failure, {ErrTypeMismatch});
    return NAN;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t Header = 9;
  if (size < Header) return 0;
  float grace = GraceFrom(data);
  DayNumberChecked(ExactText(data + Header, size - Header), grace);

  Date first = DateFrom(data + 2), second = DateFrom(data + 5);
  int firstForm = data[8] % 6, secondForm = data[8] / 6 % 6;
  float firstNumber = DayNumberChecked(Written(first, firstForm), 0);
  float secondNumber = DayNumberChecked(Written(second, secondForm), 0);
  Require(!std::isnan(firstNumber) && !std::isnan(secondNumber), "a valid date failed");
  Require((first < second) == (firstNumber < secondNumber) &&
              (first == second) == (firstNumber == secondNumber),
          "day numbers are not in calendar order");
  Require(DayNumberChecked(Written(first, firstForm), grace) == firstNumber + grace,
          "grace days were not added exactly");
  return 0;
}
