// The text of single-precision values: the log's form and the screen's form.
#include "runtime/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

struct NumberCase {
  float Value;
  const char* Text;
};

class NumberTextTable : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTable, GivesTheTextAndTheScreenForm) {
  const NumberCase& row = GetParam();
  EXPECT_EQ(NumberText(row.Value), row.Text);
  char screen[LongestNumberText + 1];
  EXPECT_EQ(ScreenNumberChars(row.Value, screen), std::string(row.Text) + " ");
}

// The counts a run shows and logs, and the edges of the plain form.
INSTANTIATE_TEST_SUITE_P(Examples, NumberTextTable, testing::Values(
    NumberCase{0.0f, " 0"},
    NumberCase{-0.0f, " 0"},
    NumberCase{100.0f, " 100"},
    NumberCase{32767.0f, " 32767"},
    NumberCase{9999999.0f, " 9999999"},
    NumberCase{10000000.0f, " 1E+07"},
    NumberCase{12345678.0f, " 1.234568E+07"},
    NumberCase{100000000.0f, " 1E+08"},
    NumberCase{-5.0f, "-5"},
    NumberCase{0.5f, " .5"},
    NumberCase{1.5f, " 1.5"},
    NumberCase{12345.67f, " 12345.67"},
    NumberCase{1.234567f, " 1.234567"},
    NumberCase{0.1234567f, " .1234567"},
    NumberCase{0.012f, " .012"},
    NumberCase{0.0000001f, " .0000001"},
    NumberCase{1.2e-7f, " 1.2E-07"},
    NumberCase{0.01234567f, " 1.234567E-02"},
    NumberCase{0.000012345f, " 1.2345E-05"},
    NumberCase{FLT_MAX, " 3.402823E+38"},
    NumberCase{-FLT_MAX, "-3.402823E+38"},
    NumberCase{FLT_TRUE_MIN, " 1.401298E-45"}));

// Values whose exact expansion has 5 and then only zeros in the eighth place: half up, where
// printf's ties-to-even would keep the even seventh digit.
INSTANTIATE_TEST_SUITE_P(TiesRoundUp, NumberTextTable, testing::Values(
    NumberCase{12345625.0f, " 1.234563E+07"},
    NumberCase{-12345625.0f, "-1.234563E+07"},
    NumberCase{1234562.5f, " 1234563"},
    NumberCase{-1234562.5f, "-1234563"},
    NumberCase{123456.25f, " 123456.3"},
    NumberCase{16777216.0f, " 1.677722E+07"}));

// The eighth digit alone decides: 1.0004915 is the shortest text of a float whose exact value is
// 1.00049149990..., so rounding that shorter text (or rounding twice) would give 1.000492.
// The carry runs through all seven digits when the value lies just below a power of ten.
INSTANTIATE_TEST_SUITE_P(EighthDigitOfExactValue, NumberTextTable, testing::Values(
    NumberCase{1.0004915f, " 1.000491"},
    NumberCase{1.0018785f, " 1.001878"},
    NumberCase{12999995.0f, " 1.3E+07"},
    NumberCase{0.01f, " .01"},
    NumberCase{0.000001f, " .000001"},
    NumberCase{1e-8f, " 1E-08"},
    NumberCase{1e11f, " 1E+11"},
    NumberCase{1e-38f, " 9.999999E-39"}));

TEST(NumberText, ValuesThatAreNotFiniteStillGiveAText) {
  EXPECT_EQ(NumberText(INFINITY), " INF");
  EXPECT_EQ(NumberText(-INFINITY), "-INF");
  EXPECT_EQ(NumberText(NAN), " NAN");
}

// Whole values take a shorter way to their text: it must give the very bytes of the exact method,
// at every whole count up to 2^24 and at whole values of every size beyond, where the rounding
// to seven digits and the exponent form start.
TEST(NumberText, EveryWholeCountUpTo2To24GivesTheExactText) {
  int differing = 0;
  for (std::int32_t whole = 0; whole <= (1 << 24); ++whole) {
    float value = static_cast<float>(whole);
    if (NumberText(value) != ExactNumberText(value) && ++differing <= 5) {
      ADD_FAILURE() << "at " << whole << ": " << NumberText(value) << " against "
                    << ExactNumberText(value);
    }
  }
  EXPECT_EQ(differing, 0);
}

float FloatOfBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(NumberText, WholeValuesBeyond2To24AndNegativeOnesGiveTheExactText) {
  std::uint32_t from;
  float start = 16777216.0f;
  std::memcpy(&from, &start, sizeof from);
  // Every 1009th float from 2^24 to the largest: whole all the way, and past 2^63 taking the
  // exact way again.
  for (std::uint32_t bits = from; bits < 0x7F800000u; bits += 1009) {
    float value = FloatOfBits(bits);
    ASSERT_EQ(NumberText(value), ExactNumberText(value)) << value;
    ASSERT_EQ(NumberText(-value), ExactNumberText(-value)) << value;
  }
  // Each side of every power of ten, where the carry runs through all seven digits.
  for (float power = 1; power < 1e19f; power *= 10) {
    float value = power;
    for (int step = 0; step < 40; ++step) value = std::nextafter(value, 0.0f);
    for (int step = 0; step < 80; ++step, value = std::nextafter(value, INFINITY)) {
      float whole = std::floor(value);
      ASSERT_EQ(NumberText(whole), ExactNumberText(whole)) << whole;
      ASSERT_EQ(NumberText(-whole), ExactNumberText(-whole)) << whole;
    }
  }
  for (std::int32_t whole = 1; whole <= (1 << 24); whole += 101) {
    float value = -static_cast<float>(whole);
    ASSERT_EQ(NumberText(value), ExactNumberText(value)) << value;
  }
}

}  // namespace
