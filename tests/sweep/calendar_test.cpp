// The clock texts, the log header line and the day numbers of clock dates and expiry texts.
#include "sweep/calendar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/errors.h"

namespace {

using namespace std::string_literals;

constexpr double W = MonthWeight;

struct TimeCase {
  int Hour, Minute, Second, Hundredths;
  const char* Text;
};

class ClockTimeTable : public testing::TestWithParam<TimeCase> {};

TEST_P(ClockTimeTable, RoundsTheHundredthsIntoTheSecond) {
  const TimeCase& row = GetParam();
  EXPECT_EQ(ClockTimeText(row.Hour, row.Minute, row.Second, row.Hundredths), row.Text);
}

INSTANTIATE_TEST_SUITE_P(Rounding, ClockTimeTable, testing::Values(
    TimeCase{10, 15, 30, 49, "10:15:30"},
    TimeCase{10, 15, 30, 50, "10:15:31"},
    TimeCase{10, 15, 59, 50, "10:16:00"},
    TimeCase{10, 59, 59, 50, "11:00:00"},
    TimeCase{23, 59, 59, 49, "23:59:59"},
    TimeCase{23, 59, 59, 50, "24:00:00"},
    TimeCase{23, 59, 59, 99, "24:00:00"},
    TimeCase{0, 0, 0, 0, "00:00:00"},
    TimeCase{9, 5, 7, 99, "09:05:08"},
    TimeCase{23, 59, 60, 49, "24:00:00"},   // a leap second
    TimeCase{23, 59, 60, 50, "24:00:01"},
    TimeCase{10, 15, 60, 50, "10:16:01"},
    TimeCase{10, 59, 60, 99, "11:00:01"}));

TEST(ClockDateText, PadsMonthAndDayAndWritesTheWholeYear) {
  EXPECT_EQ(ClockDateText(1996, 3, 14), "03-14-1996");
  EXPECT_EQ(ClockDateText(2000, 1, 1), "01-01-2000");
  EXPECT_EQ(ClockDateText(2026, 12, 31), "12-31-2026");
}

TEST(LogHeaderLine, FramesDateAndTimeInFiftyCharacters) {
  Text line = LogHeaderLine("03-14-1996", "14:05:09");
  EXPECT_EQ(line, "************* 03-14-1996 * 14:05:09 ************* ");
  EXPECT_EQ(line.size(), 50u);
}

TEST(DayNumberOfDate, ReadsTheClockDateParts) {
  EXPECT_EQ(DayNumberOfDate("03-14-1996", 0), static_cast<float>(96 * 365 + 3 * W + 14));
  EXPECT_EQ(DayNumberOfDate("01-01-2000", 0), static_cast<float>(W + 1));
}

struct ExpiryCase {
  Text ExpiryText;
  double Month, Day, Year;
};

// Shows the expiry text with its NUL bytes when a row fails.
void PrintTo(const ExpiryCase& row, std::ostream* out) {
  *out << testing::PrintToString(row.ExpiryText);
}

class ExpiryTable : public testing::TestWithParam<ExpiryCase> {};

// Each row is tried with no grace, fractional grace and negative grace: the grace days are added
// to the date's sum as they are.
TEST_P(ExpiryTable, TrimsPadsAndReadsTheFixedPieces) {
  const ExpiryCase& row = GetParam();
  for (float grace : {0.0f, 2.5f, -1.25f, 0.1f}) {
    double sum = row.Year * 365 + row.Month * W + row.Day + static_cast<double>(grace);
    EXPECT_EQ(ExpiryDayNumber(row.ExpiryText, grace), static_cast<float>(sum)) << grace;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExpiryTable, testing::Values(
    ExpiryCase{"12/31/95", 12, 31, 95},
    ExpiryCase{"1/5/96  ", 1, 5, 96},
    ExpiryCase{"        ", 0, 0, 0},
    ExpiryCase{"1/5/96\0\0"s, 1, 5, 0},
    ExpiryCase{"1/15/96\0"s, 1, 15, 6},
    ExpiryCase{"12-31-95", 12, 31, 95},
    ExpiryCase{"1-5-96  ", 1, -9, 96},
    ExpiryCase{"  1/5/96", 1, 5, 96},
    ExpiryCase{" 01/05/96", 1, 5, 96},
    ExpiryCase{"", 0, 0, 0},
    ExpiryCase{"7", 7, 0, 7},
    ExpiryCase{"12/31/9%", 12, 31, 9},
    // A tab is no blank: it is not trimmed, and it moves the pieces as any byte does.
    ExpiryCase{"\t12/31/95", 1, 0, 95},
    ExpiryCase{"12/31/95\t", 12, 31, 5}));

struct MismatchCase {
  Text ExpiryText;
  std::uint16_t Offset;
};

void PrintTo(const MismatchCase& row, std::ostream* out) {
  *out << testing::PrintToString(row.ExpiryText);
}

class ExpiryMismatchTable : public testing::TestWithParam<MismatchCase> {};

TEST_P(ExpiryMismatchTable, APercentWithoutAWholeNumberStopsTheRun) {
  const MismatchCase& row = GetParam();
  try {
    ExpiryDayNumber(row.ExpiryText, 0);
    FAIL() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.Number, ErrTypeMismatch);
    EXPECT_EQ(failure.Where.Segment, 0x1300);
    EXPECT_EQ(failure.Where.Offset, row.Offset);
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, ExpiryMismatchTable, testing::Values(
    MismatchCase{"%2/31/95", 0x0001},
    MismatchCase{"12/%1/95", 0x0002},
    MismatchCase{"12/31/%5", 0x0003}));

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

// Every date of the century the two-digit year can tell apart, as the clock writes it and as an
// expiry text holds it: the numbers rise strictly from each day to the next, across every month
// end and year end, and every sum is held exactly, so the grace days meet an unrounded number.
TEST(MonthWeight, DayNumbersRiseStrictlyAndExactlyOverACentury) {
  float previous = -1;
  for (int year = 2000; year <= 2099; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= DaysInMonth(year, month); ++day) {
        Text clockText = ClockDateText(year, month, day);
        float number = DayNumberOfDate(clockText, 0);
        ASSERT_GT(number, previous) << clockText;
        ASSERT_EQ(static_cast<double>(number), (year % 100) * 365 + month * W + day) << clockText;
        Text expiryText = clockText.substr(0, 2) + "/" + clockText.substr(3, 2) + "/" +
                          clockText.substr(8, 2);
        ASSERT_EQ(ExpiryDayNumber(expiryText, 0), number) << expiryText;
        previous = number;
      }
    }
  }
}

struct PlainShapeCase {
  Text ExpiryText;
  bool Plain;
};

void PrintTo(const PlainShapeCase& row, std::ostream* out) {
  *out << testing::PrintToString(row.ExpiryText);
}

class PlainShapeTable : public testing::TestWithParam<PlainShapeCase> {};

// The plain shape is read straight from its digits and gives the scanner's very number; every
// other text is left to the scanner.
TEST_P(PlainShapeTable, GivesTheScannersDayNumberOrLeavesTheTextToIt) {
  const PlainShapeCase& row = GetParam();
  for (float grace : {0.0f, 2.5f, -1.25f, 0.1f, 32767.0f}) {
    DayNumber plain = -1;
    EXPECT_EQ(PlainExpiryDayNumber(row.ExpiryText, grace, plain), row.Plain);
    if (row.Plain) {
      EXPECT_EQ(plain, ScannedExpiryDayNumber(row.ExpiryText, grace)) << grace;
      EXPECT_EQ(ExpiryDayNumber(row.ExpiryText, grace), plain) << grace;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, PlainShapeTable, testing::Values(
    PlainShapeCase{"12/31/99", true},
    PlainShapeCase{"01/01/00", true},
    PlainShapeCase{"00/00/00", true},
    PlainShapeCase{"99/99/99", true},
    PlainShapeCase{"13/45/07", true},
    PlainShapeCase{"12-31-99", false},
    PlainShapeCase{"12/31-99", false},
    PlainShapeCase{" 1/31/99", false},
    PlainShapeCase{"1/31/99 ", false},
    PlainShapeCase{"12/31/9 ", false},
    PlainShapeCase{"12/31/9%", false},
    PlainShapeCase{"12/31/990", false},
    PlainShapeCase{"12/31/9", false},
    PlainShapeCase{"12/31/\09"s, false},
    PlainShapeCase{"1:/31/99", false},
    PlainShapeCase{"12/3//99", false},
    PlainShapeCase{"", false}));

}  // namespace
