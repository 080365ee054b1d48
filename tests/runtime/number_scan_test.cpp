// The number scanner: the decimal and based forms, the rounding to the nearest double, the
// characters examined, the type marks, and the failures with their locations.
#include "runtime/number_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tests/support.h"

namespace {

using namespace std::string_literals;

// Stands in where a test does not look at the location of a failure.
constexpr Location Here{0x1200, 0x00FF};

struct ScanRow {
  std::string Input;
  double Value;
};

// Each row goes through both entries, the one that raises and the one that returns its failure, so
// the two cannot drift apart.
void ExpectScans(const std::vector<ScanRow>& rows) {
  for (const ScanRow& row : rows) {
    SCOPED_TRACE(ShownBytes(row.Input));
    // Starts at -1 so that a row expecting 0 passes only if the scan gave 0.
    double value = -1;
    EXPECT_EQ(ErrorOf([&] { value = ScanNumber(row.Input, Here); }), 0);
    EXPECT_EQ(value, row.Value);
    NumberScan scan = ScanNumberOrFailure(row.Input);
    EXPECT_EQ(scan.Failure, 0);
    EXPECT_EQ(scan.Value, row.Value);
  }
}

struct FailingScanRow {
  std::string Input;
  int Error;
};

void ExpectScanFailures(const std::vector<FailingScanRow>& rows) {
  for (const FailingScanRow& row : rows) {
    SCOPED_TRACE(ShownBytes(row.Input));
    EXPECT_EQ(ErrorOf([&] { ScanNumber(row.Input, Here); }), row.Error);
    EXPECT_EQ(ScanNumberOrFailure(row.Input).Failure, row.Error);
  }
}

// The scan takes the longest start that reads as a number and ignores the rest; with no digits the
// value is 0, not an error. An exponent letter without digits is dropped, so "2E-" is 2. The
// literal "1\0" "2" is split because \02 would be one octal escape.
TEST(ScanNumber, DecimalForms) {
  ExpectScans({
      {"", 0},          {"abc", 0},        {"12", 12},          {"+7", 7},
      {"-7", -7},       {"07", 7},         {"1.5", 1.5},        {".5", 0.5},
      {"-.5", -0.5},    {"5.", 5},         {"1.2.3", 1.2},      {"1e3", 1000},
      {"1E+3", 1000},   {"1d-2", 0.01},    {"1D3", 1000},       {"2E", 2},
      {"2e+", 2},       {"2E-", 2},        {"E5", 0},           {".", 0},
      {"-", 0},         {"+", 0},          {"5-3", 5},          {"5+3", 5},
      {"1E5-3", 1e5},   {"1E2E3", 100},    {"1E5.5", 1e5},      {"1/2", 1},
      {"12abc", 12},    {"1\0" "2"s, 1},   {"0x1A", 0},         {"1,5", 1},
      {"01/02/26", 1},  {"/2", 0},
  });
}

// Blanks, tabs and line ends are skipped even between digits and around the exponent. A second
// sign is not: "+ -5" stops there with no digits and gives 0.
TEST(ScanNumber, BlanksTabsAndLineEndsInsideTheNumber) {
  ExpectScans({
      {"1 2", 12},        {"- 5", -5},         {"\t\n\r 42", 42},  {"1\t2\n3\r4", 1234},
      {"1 . 5", 1.5},     {"1 E 2", 100},      {"1E - 2", 0.01},   {"- . 5", -0.5},
      {"+ -5", 0},        {"1 2 x 3", 12},
  });
}

// Without H or O the digits are octal. A value that fits 16 bits is read as signed 16-bit, so
// &HFFFF is 65535 - 65536 = -1, while &H10000 needs 17 bits and stays 65536; the same happens at
// 32 bits. The value decides, not the count of digits, as the row of leading zeros shows. A blank
// after the prefix ends the number.
TEST(ScanNumber, BasedForms) {
  ExpectScans({
      {"&H10", 16},          {"&h1f", 31},           {"&HFFFF", -1},      {"&H8000", -32768},
      {"&H7FFF", 32767},     {"&H10000", 65536},     {"&HFFFFFFFF", -1},  {"&H80000000", -2147483648.0},
      {"&O17", 15},          {"&o17", 15},           {"&17", 15},         {"&O177777", -1},
      {"&H-10", -16},        {"&-7", -7},            {"&+7", 7},          {"&", 0},
      {"&H", 0},             {"&HG", 0},             {"&H 1", 0},         {"&O9", 0},
      {"&8", 0},             {"&O178", 15},          {"  &H10", 16},      {"&H1F/", 31},
      {"&H0000000000001", 1},
  });
}

// Each row's text is also the literal that the compiler rounds correctly.
#define CORRECTLY_ROUNDED(literal) {#literal, literal}

// Among these are subnormals, the largest double, and 9007199254740993, which is 2^53 + 1 and a
// tie that goes to the even 9007199254740992.
TEST(ScanNumber, DigitsBecomeTheNearestDouble) {
  ExpectScans({
      CORRECTLY_ROUNDED(0.1),
      CORRECTLY_ROUNDED(1e23),
      CORRECTLY_ROUNDED(8.9884656743115795e307),
      CORRECTLY_ROUNDED(1.7976931348623157e308),
      CORRECTLY_ROUNDED(2.2250738585072011e-308),
      CORRECTLY_ROUNDED(4.9406564584124654e-324),
      CORRECTLY_ROUNDED(123456.789e-3),
      CORRECTLY_ROUNDED(3.14159265358979323),
      CORRECTLY_ROUNDED(7.2057594037927933e16),
      CORRECTLY_ROUNDED(9007199254740993.),
      CORRECTLY_ROUNDED(1.7976931348623158e308),
  });
}

// Digits after the eighteenth count only for their place, as zeros: a final 789 becomes 780.
// Leading zeros are not significant and use up none of the eighteen.
TEST(ScanNumber, EighteenSignificantDigitsTakePart) {
  ExpectScans({
      {"1234567890123456789", 1234567890123456780.0},
      {"12345678901234567890123", 12345678901234567800000.0},
      {"0.000000000000000000001234567890123456789", 1.23456789012345678e-21},
      {"000000000000000000000000001.5", 1.5},
      // The dropped 1 would lift the value above the halfway point between two doubles.
      {"9007199254740993.0000001", 9007199254740992.0},
  });
}

// One digit and 254 zeros fill the limit, so a 9 after them neither adds a digit nor raises the
// power of ten. Blanks inside the number count towards the 255, but those before it do not: 300
// blanks still leave the 7 to be read.
TEST(ScanNumber, ExaminesAtMost255CharactersOfTheNumber) {
  ExpectScans({
      {"1" + std::string(254, '0'), 1e254},
      {"1" + std::string(254, '0') + "9", 1e254},
      {"1" + std::string(254, ' ') + "2", 1},
      {"1" + std::string(254, ' ') + "%", 1},
      {std::string(300, ' ') + "7", 7},
  });
}

// The % mark asks for a 16-bit whole number and & for a 32-bit one. The sign of a based form is
// settled first, so &HFFFF% is checked as -1 and fits.
TEST(ScanNumber, TypeMarksThatFit) {
  ExpectScans({
      {"5%", 5},           {"5 %", 5},              {"-32768%", -32768},  {"32767%", 32767},
      {"5%%", 5},          {"12%abc", 12},          {"!", 0},             {"1.5!", 1.5},
      {"1.5#", 1.5},       {"1E300#", 1e300},       {"2147483647&", 2147483647.0},
      {"-2147483648&", -2147483648.0},              {"&HFFFF%", -1},      {"&HFFFF&", -1},
      {"&H7FFFFFFF&", 2147483647.0},                {"&H10 %", 16},       {"&O17%", 15},
  });
}

// A point or an exponent rules out % even when the value is whole, as in "5.0%", and so does
// having no digits at all. "abc%" does not fail, because the scan stops at the "a" and never
// reaches the mark.
TEST(ScanNumber, TypeMarksThatDoNotFitAreTypeMismatch) {
  ExpectScanFailures({
      {"32768%", 13},   {"-32769%", 13},    {"5.%", 13},           {"5.0%", 13},
      {"5E0%", 13},     {"E5%", 13},        {"%", 13},             {"-%", 13},
      {".%", 13},       {"abc" "%", 0},     {"2147483648&", 13},   {"-2147483649&", 13},
      {"1.5&", 13},     {"&H10000%", 13},   {"&H80000000&", 13},   {"&HFFFFFFFF&", 13},
  });
}

// &H100000000 and &O40000000000 are both 2^32, the first value past 32 bits; based forms overflow
// there, far below the limit of a double.
TEST(ScanNumber, BeyondDoublePrecisionIsOverflow) {
  ExpectScanFailures({
      {"1E309", 6},  {"-1E309", 6},  {"1.8e308", 6},  {"1D99999999999999", 6},
      {"&H100000000", 6},  {"&O40000000000", 6},  {"&HFFFFFFFFFFFFFFFFFFFF", 6},
      // Digits before the point carry a modest exponent past the largest double.
      {std::string(86, '6') + "5D252", 6},
  });
  // Too small a value becomes 0 without an error, and zero digits stay 0 whatever the exponent.
  ExpectScans({{"1E-400", 0}, {"-1D-99999999999", 0}, {"0E99999", 0}, {"0.0E400", 0}});
}

TEST(ScanNumber, FailuresCarryTheGivenLocation) {
  try {
    ScanNumber("1E999", Location{0x1200, 0x0042});
    FAIL();
  } catch (const RunFailure& failure) {
    EXPECT_EQ(LocationText(failure.Where), "1200:0042");
  }
}

}  // namespace
