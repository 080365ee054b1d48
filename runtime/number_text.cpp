// The text of a single-precision value: seven significant digits, rounded half up on the exact
// decimal expansion, in the plain form while it fits and in the exponent form otherwise.
#include "runtime/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr int KeptDigits = 7;
// The longest possible run of digits a plain text carries before or after its point.
constexpr int PlainLimit = 7;
// A float is m x 2^k with m below 2^24 and k at least -149, so its exact decimal expansion has at
// most 112 significant digits; asking for more makes the conversion exact, with nothing rounded.
constexpr int ExactFractionDigits = 120;

// The kept digits D (no trailing zeros) and the power e with magnitude = D x 10^e.
struct RoundedDigits {
  std::string Digits;
  int Power;
};

// The exact expansion of the magnitude as a first digit, a point, the rest, "e" and the power.
std::string ExactScientific(float magnitude, int& decimalPower) {
  // Room for the first digit, the point, the fraction and an exponent of up to three digits.
  char buffer[ExactFractionDigits + 8];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                            std::chars_format::scientific, ExactFractionDigits).ptr;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t exponentAt = text.find('e');
  std::from_chars(text.data() + exponentAt + 1 + (text[exponentAt + 1] == '+'), end,
                  decimalPower);
  std::string digits;
  digits += text[0];
  digits.append(text.substr(2, exponentAt - 2));
  return digits;
}

// Raises the kept digits by one in the last place. True when all were nines: they then read 1
// and zeros, one decimal place higher.
bool RoundUpKeptDigits(char* digits) {
  int place = KeptDigits - 1;
  while (place >= 0 && digits[place] == '9') digits[place--] = '0';
  if (place < 0) {
    digits[0] = '1';
    return true;
  }
  ++digits[place];
  return false;
}

// The first seven digits, raised by one in the last place when the eighth is 5 to 9.
RoundedDigits RoundToKeptDigits(float magnitude) {
  int decimalPower = 0;
  std::string exact = ExactScientific(magnitude, decimalPower);
  std::string digits = exact.substr(0, KeptDigits);
  if (exact[KeptDigits] >= '5' && RoundUpKeptDigits(digits.data())) ++decimalPower;
  digits.erase(digits.find_last_not_of('0') + 1);
  int count = static_cast<int>(digits.size());
  return {digits, decimalPower - (count - 1)};
}

std::string PlainForm(const RoundedDigits& value) {
  int count = static_cast<int>(value.Digits.size());
  int wholeDigits = count + value.Power;
  if (value.Power >= 0) {
    return value.Digits + std::string(static_cast<std::size_t>(value.Power), '0');
  }
  if (wholeDigits > 0) {
    auto whole = static_cast<std::size_t>(wholeDigits);
    return value.Digits.substr(0, whole) + "." + value.Digits.substr(whole);
  }
  return "." + std::string(static_cast<std::size_t>(-wholeDigits), '0') + value.Digits;
}

std::string ExponentForm(const RoundedDigits& value) {
  int count = static_cast<int>(value.Digits.size());
  int exponent = value.Power + count - 1;
  std::string text = value.Digits.substr(0, 1);
  if (count > 1) text += "." + value.Digits.substr(1);
  text += exponent < 0 ? "E-" : "E+";
  int size = std::abs(exponent);
  text += static_cast<char>('0' + size / 10);
  text += static_cast<char>('0' + size % 10);
  return text;
}

std::string MagnitudeText(float magnitude) {
  if (magnitude == 0) return "0";
  // Counts never reach here unless finite; any other value still gets a readable text.
  if (std::isnan(magnitude)) return "NAN";
  if (std::isinf(magnitude)) return "INF";
  RoundedDigits value = RoundToKeptDigits(magnitude);
  int count = static_cast<int>(value.Digits.size());
  bool plain = std::abs(value.Power) <= PlainLimit && count + value.Power <= PlainLimit;
  return plain ? PlainForm(value) : ExponentForm(value);
}

// Every whole float below this converts to a 64-bit count exactly.
constexpr float WholeLimit = 9223372036854775808.0f;  // 2^63
constexpr int MostWholeDigits = 19;

// Below this a whole count has at most seven digits, so its text is its digits as they stand.
constexpr std::uint32_t PlainWholeLimit = 10'000'000;

// "00" to "99", so that a count is written two digits at a time.
constexpr std::array<char, 200> DigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t pair = 0; pair < 100; ++pair) {
    pairs[2 * pair] = static_cast<char>('0' + pair / 10);
    pairs[2 * pair + 1] = static_cast<char>('0' + pair % 10);
  }
  return pairs;
}();

int DigitCount(std::uint32_t whole) {
  if (whole < 100) return whole < 10 ? 1 : 2;
  if (whole < 10'000) return whole < 1'000 ? 3 : 4;
  if (whole < 1'000'000) return whole < 100'000 ? 5 : 6;
  return 7;
}

// The digits of a count below PlainWholeLimit at text, written from the last; the end is returned.
char* PlainWholeChars(std::uint32_t whole, char* text) {
  char* end = text + DigitCount(whole);
  char* at = end;
  for (; whole >= 100; whole /= 100) {
    at -= 2;
    std::copy_n(DigitPairs.data() + 2 * (whole % 100), 2, at);
  }
  if (whole >= 10) {
    std::copy_n(DigitPairs.data() + 2 * whole, 2, at - 2);
  } else {
    at[-1] = static_cast<char>('0' + whole);
  }
  return end;
}

// A whole value's exact expansion is its own digits, so it is rounded on them without the
// exact conversion: the plain form while seven digits hold it, else the exponent form. The text
// goes to the buffer at text; the end of it is returned.
char* WholeNumberChars(bool negative, std::uint64_t whole, char* text) {
  *text = negative ? '-' : ' ';
  if (whole < PlainWholeLimit) return PlainWholeChars(static_cast<std::uint32_t>(whole), text + 1);
  char digits[MostWholeDigits + 1];
  int count = 0;
  do {
    digits[MostWholeDigits - count++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole > 0);
  const char* first = digits + MostWholeDigits + 1 - count;
  char* end = text + 1;
  char kept[KeptDigits];
  std::copy(first, first + KeptDigits, kept);
  int exponent = count - 1;
  if (first[KeptDigits] >= '5' && RoundUpKeptDigits(kept)) ++exponent;
  int keptCount = KeptDigits;
  while (keptCount > 1 && kept[keptCount - 1] == '0') --keptCount;
  *end++ = kept[0];
  if (keptCount > 1) {
    *end++ = '.';
    end = std::copy(kept + 1, kept + keptCount, end);
  }
  *end++ = 'E';
  *end++ = '+';
  *end++ = static_cast<char>('0' + exponent / 10);
  *end++ = static_cast<char>('0' + exponent % 10);
  return end;
}

// Every whole magnitude below the limit survives the round trip through a 64-bit count.
bool IsWholeCount(float magnitude) {
  return magnitude < WholeLimit &&
         magnitude == static_cast<float>(static_cast<std::uint64_t>(magnitude));
}

}  // namespace

std::string ExactNumberText(float value) {
  bool negative = value < 0;
  return (negative ? "-" : " ") + MagnitudeText(std::fabs(value));
}

// Every count the screen and the run log show is whole.
std::string NumberText(float value) {
  float magnitude = std::fabs(value);
  if (IsWholeCount(magnitude)) {
    char text[LongestNumberText];
    return std::string(text, WholeNumberChars(value < 0, static_cast<std::uint64_t>(magnitude),
                                              text));
  }
  return ExactNumberText(value);
}

std::string_view ScreenNumberChars(float value, char (&into)[LongestNumberText + 1]) {
  float magnitude = std::fabs(value);
  char* end;
  if (IsWholeCount(magnitude)) {
    end = WholeNumberChars(value < 0, static_cast<std::uint64_t>(magnitude), into);
  } else {
    std::string text = ExactNumberText(value);
    end = std::copy_n(text.data(), std::min(text.size(), LongestNumberText), into);
  }
  *end++ = ' ';
  return {into, static_cast<std::size_t>(end - into)};
}
