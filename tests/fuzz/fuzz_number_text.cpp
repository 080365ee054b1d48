// Number text for every finite single-precision value, against a slow exact reference: the
// value's decimal expansion is computed digit by digit with big-integer arithmetic, and the
// eighth significant digit decides the rounding (5 to 9 up), then the plain or exponent form.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/number_text.h"

namespace {

constexpr int KeptDigits = 7;
constexpr int PlainLimit = 7;
constexpr std::size_t ShortestText = 2;
constexpr std::size_t LongestText = 13;

// A non-negative integer as decimal digits, least significant first.
using BigDecimal = std::vector<int>;

void MultiplyBy(BigDecimal& number, int factor) {
  int carry = 0;
  for (int& digit : number) {
    int product = digit * factor + carry;
    digit = product % 10;
    carry = product / 10;
  }
  for (; carry > 0; carry /= 10) number.push_back(carry % 10);
}

// The magnitude as digits S (most significant first) and a power p: magnitude = S x 10^p.
void ExactDecimal(float magnitude, std::string& digits, int& power) {
  std::uint32_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  std::uint32_t exponentField = (bits >> 23) & 0xFF;
  std::uint32_t mantissa = bits & 0x7FFFFF;
  int binaryPower = exponentField == 0 ? -149 : static_cast<int>(exponentField) - 150;
  if (exponentField != 0) mantissa |= 0x800000;

  BigDecimal number;
  for (std::uint32_t rest = mantissa; rest > 0; rest /= 10)
    number.push_back(static_cast<int>(rest % 10));
  // m x 2^-k is m x 5^k x 10^-k.
  for (int i = 0; i < std::abs(binaryPower); ++i) MultiplyBy(number, binaryPower > 0 ? 2 : 5);
  power = binaryPower > 0 ? 0 : binaryPower;
  digits.clear();
  for (auto digit = number.rbegin(); digit != number.rend(); ++digit)
    digits += static_cast<char>('0' + *digit);
}

std::string ReferenceNumberText(float value) {
  if (value == 0) return " 0";
  std::string sign = value < 0 ? "-" : " ";
  std::string digits;
  int power;
  ExactDecimal(std::fabs(value), digits, power);

  int length = static_cast<int>(digits.size());
  if (length > KeptDigits) {
    bool up = digits[KeptDigits] >= '5';
    power += length - KeptDigits;
    digits.resize(KeptDigits);
    if (up) {
      int at = KeptDigits - 1;
      while (at >= 0 && digits[static_cast<std::size_t>(at)] == '9')
        digits[static_cast<std::size_t>(at--)] = '0';
      if (at < 0) {
        digits = "1";
        power += KeptDigits;
      } else {
        ++digits[static_cast<std::size_t>(at)];
      }
    }
  }
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++power;
  }

  int n = static_cast<int>(digits.size());
  int e = power;
  if (std::abs(e) <= PlainLimit && n + e <= PlainLimit) {
    if (e >= 0) return sign + digits + std::string(static_cast<std::size_t>(e), '0');
    if (n + e > 0)
      return sign + digits.substr(0, static_cast<std::size_t>(n + e)) + "." +
             digits.substr(static_cast<std::size_t>(n + e));
    return sign + "." + std::string(static_cast<std::size_t>(-(n + e)), '0') + digits;
  }
  int x = e + n - 1;
  std::string text = sign + digits.substr(0, 1);
  if (n > 1) text += "." + digits.substr(1);
  text += x < 0 ? "E-" : "E+";
  int magnitude = std::abs(x);
  text += static_cast<char>('0' + magnitude / 10);
  text += static_cast<char>('0' + magnitude % 10);
  return text;
}

void CheckAgainstReference(float value) {
  std::string text = NumberText(value);
  std::string expected = ReferenceNumberText(value);
  if (text != expected || ExactNumberText(value) != expected) {
    std::fprintf(stderr, "NumberText(%.9g) gave \"%s\", ExactNumberText \"%s\", expected \"%s\"\n",
                 static_cast<double>(value), text.c_str(), ExactNumberText(value).c_str(),
                 expected.c_str());
    FuzzFail("NumberText differs from the exact reference");
  }
  Require(text.size() >= ShortestText && text.size() <= LongestText,
          "number text of a length out of range");
  char screen[LongestNumberText + 1];
  Require(ScreenNumberChars(value, screen) == text + " ",
          "ScreenNumberChars is not NumberText and one blank");
}

}  // namespace

// The value itself, its whole part, and the same bits read as a whole count of up to 2^25, so
// that the whole values the screen shows are met as often as any other.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(float)) return 0;
  float value;
  std::memcpy(&value, data, sizeof value);
  std::uint32_t bits;
  std::memcpy(&bits, data, sizeof bits);
  CheckAgainstReference(static_cast<float>(bits % (1u << 25)));
  if (!std::isfinite(value)) return 0;
  CheckAgainstReference(value);
  CheckAgainstReference(std::trunc(value));
  return 0;
}
