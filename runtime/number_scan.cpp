// The number scanner: decimal numbers with their exponent and type mark, and the based forms
// &H and &O, with the limits the configuration's numbers have always had.
#include "runtime/number_scan.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

#include "runtime/text.h"

namespace {

// The number scanner's limits. Nothing beyond the first 255 characters of a number is looked at,
// its type mark included; digits beyond the 18th only scale the value.
constexpr std::size_t ExaminedLimit = 255;
constexpr std::size_t SignificantDigitLimit = 18;
// Far beyond either end of the double range, and small enough that adding the digits' own
// scale can never overflow.
constexpr long ExponentCeiling = 99999;
// A based form holds at most 32 bits; up to 16 they read as a 16-bit pattern. An & mark asks
// for digits worth less than 2 to the power 31.
constexpr std::uint64_t BasedDigitsLimit = 0xFFFFFFFF;
constexpr std::uint64_t SixteenBitLimit = 0xFFFF;
constexpr std::uint64_t BasedLongMarkLimit = 0x80000000;
constexpr double LongLowest = -2147483648.0;
constexpr double LongHighest = 2147483647.0;
bool IsNumberSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void SkipNumberSpace(std::string_view text, std::size_t& at) {
  while (at < text.size() && IsNumberSpace(text[at])) ++at;
}

char CharAt(std::string_view text, std::size_t at) { return at < text.size() ? text[at] : '\0'; }

// The digit's value in the base, or -1 when it is no digit of the base.
int DigitOf(char c, int base) {
  int value = -1;
  if (IsDigit(c)) value = c - '0';
  char upper = UpperCaseOf(c);
  if (upper >= 'A' && upper <= 'F') value = upper - 'A' + 10;
  return value < base ? value : -1;
}

bool IsTypeMark(char c) { return c == '!' || c == '#' || c == '%' || c == '&'; }

// % asks for a whole number that fits 16 bits, & for one that fits 32 bits.
bool FitsTypeMark(char mark, bool fitsInteger, bool fitsLong) {
  return !(mark == '%' && !fitsInteger) && !(mark == '&' && !fitsLong);
}

// &H hexadecimal, &O or a bare & octal. Nothing is skipped inside this form.
NumberScan ScanBasedNumber(std::string_view text, std::size_t at) {
  int base = 8;
  char letter = UpperCaseOf(CharAt(text, at));
  if (letter == 'H' || letter == 'O') {
    base = letter == 'H' ? 16 : 8;
    ++at;
  }
  bool negative = CharAt(text, at) == '-';
  if (negative || CharAt(text, at) == '+') ++at;
  std::size_t digitsStart = at;
  std::uint64_t worth = 0;
  for (int digit; at < text.size() && (digit = DigitOf(text[at], base)) >= 0; ++at) {
    worth = worth * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // More than 32 bits would not fit any pattern the form has.
    if (worth > BasedDigitsLimit) return {0, ErrOverflow};
  }
  double pattern = worth <= SixteenBitLimit
                       ? static_cast<std::int16_t>(static_cast<std::uint16_t>(worth))
                       : static_cast<std::int32_t>(static_cast<std::uint32_t>(worth));
  double value = negative ? -pattern : pattern;
  bool anyDigit = at > digitsStart;
  if (IsTypeMark(CharAt(text, at))) {
    bool fitsInteger = value >= IntegerLowest && value <= IntegerHighest;
    if (!FitsTypeMark(text[at], fitsInteger, worth < BasedLongMarkLimit)) {
      return {0, ErrTypeMismatch};
    }
    ++at;
  }
  return {value, 0, at, anyDigit};
}

// The decimal digits of a number as they take part in its value.
struct DecimalDigits {
  bool Negative = false;
  std::string Significant;  // at most SignificantDigitLimit digits, no leading zeros
  long Scale = 0;           // the power of ten that Significant is multiplied by
  bool AnyDigit = false;    // a digit stood before the exponent part
  bool Whole = true;        // written as digits only: no point, no exponent
};

void AddDigit(DecimalDigits& digits, char digit, bool afterPoint) {
  digits.AnyDigit = true;
  if (digits.Significant.empty() && digit == '0') {
    if (afterPoint) --digits.Scale;
    return;
  }
  if (digits.Significant.size() < SignificantDigitLimit) {
    digits.Significant.push_back(digit);
    if (afterPoint) --digits.Scale;
  } else if (!afterPoint) {
    ++digits.Scale;
  }
}

void ScanMantissa(std::string_view text, std::size_t& at, DecimalDigits& digits) {
  bool afterPoint = false;
  for (SkipNumberSpace(text, at); at < text.size(); SkipNumberSpace(text, at)) {
    char c = text[at];
    if (IsDigit(c)) {
      AddDigit(digits, c, afterPoint);
    } else if (c == '.' && !afterPoint) {
      afterPoint = true;
      digits.Whole = false;
    } else {
      return;
    }
    ++at;
  }
}

// The mark E or D counts even when no digit follows it; the exponent is then 0.
void ScanExponent(std::string_view text, std::size_t& at, DecimalDigits& digits) {
  char mark = UpperCaseOf(CharAt(text, at));
  if (mark != 'E' && mark != 'D') return;
  ++at;
  digits.Whole = false;
  SkipNumberSpace(text, at);
  bool negative = CharAt(text, at) == '-';
  if (negative || CharAt(text, at) == '+') ++at;
  long exponent = 0;
  for (SkipNumberSpace(text, at); at < text.size() && IsDigit(text[at]);
       SkipNumberSpace(text, ++at)) {
    exponent = std::min(exponent * 10 + (text[at] - '0'), ExponentCeiling);
  }
  digits.Scale += negative ? -exponent : exponent;
}

// The significant digits become the nearest double; from_chars rounds correctly. Beneath the
// smallest double the value is 0; beyond the largest it overflows.
double DecimalValue(const DecimalDigits& digits, bool& overflowed) {
  overflowed = false;
  double magnitude = 0;
  if (!digits.Significant.empty()) {
    std::string written = digits.Significant + 'e' + std::to_string(digits.Scale);
    auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), magnitude);
    if (error == std::errc::result_out_of_range) {
      long order = digits.Scale + static_cast<long>(digits.Significant.size());
      overflowed = order > 0;
      magnitude = overflowed ? std::numeric_limits<double>::infinity() : 0;
    }
  }
  return digits.Negative ? -magnitude : magnitude;
}

NumberScan ScanDecimalNumber(std::string_view text, std::size_t at) {
  DecimalDigits digits;
  digits.Negative = CharAt(text, at) == '-';
  if (digits.Negative || CharAt(text, at) == '+') ++at;
  ScanMantissa(text, at, digits);
  ScanExponent(text, at, digits);
  bool overflowed;
  double value = DecimalValue(digits, overflowed);
  std::size_t end = at;
  SkipNumberSpace(text, at);
  if (IsTypeMark(CharAt(text, at))) {
    bool whole = digits.AnyDigit && digits.Whole;
    if (!FitsTypeMark(text[at], whole && value >= IntegerLowest && value <= IntegerHighest,
                      whole && value >= LongLowest && value <= LongHighest)) {
      return {0, ErrTypeMismatch};
    }
    end = at + 1;
  }
  if (overflowed) return {0, ErrOverflow};
  return {value, 0, end, digits.AnyDigit};
}

}  // namespace

NumberScan ScanNumberOrFailure(const std::string& text) {
  std::size_t start = 0;
  SkipNumberSpace(text, start);
  std::string_view number = std::string_view(text).substr(start, ExaminedLimit);
  NumberScan scan =
      CharAt(number, 0) == '&' ? ScanBasedNumber(number, 1) : ScanDecimalNumber(number, 0);
  scan.Length += start;
  return scan;
}

double ScanNumber(const std::string& text, Location where) {
  NumberScan scan = ScanNumberOrFailure(text);
  if (scan.Failure != 0) RaiseError(scan.Failure, where);
  return scan.Value;
}
