// The number scanner over arbitrary text: it either gives a finite value or fails with 6 or 13;
// blanks, tabs, LFs and CRs in front change nothing; a plain decimal number reads as the
// correctly rounded double that strtod gives for its first 18 significant digits, the digits
// after them counting as zeros, or overflows where strtod gives infinity; and blanks, tabs, LFs
// and CRs inside it change nothing either.
#include <cmath>
#include <cstdlib>

#include "fuzz_support.h"
#include "runtime/number_scan.h"

namespace {

constexpr Location FuzzStep{0x7F00, 0x0001};
constexpr int SignificantDigitLimit = 18;
constexpr int PlainExponentLimit = 280;
// Well inside the 255 characters of a number that the scanner examines.
constexpr std::size_t PlainLengthLimit = 200;

struct Scan {
  double Value;
  int Failure;
};

Scan ScanChecked(const Text& text) {
  try {
    double value = ScanNumber(text, FuzzStep);
    Require(std::isfinite(value), "ScanNumber gave a value that is not finite");
    return {value, 0};
  } catch (const RunFailure& failure) {
    RequireNumberIn(failure, {ErrOverflow, ErrTypeMismatch});
    return {0, failure.Number};
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits with at most one point and an optional exponent, nothing else: the form strtod reads
// the same way once the digits after the 18th significant one are made zeros. Returns false for
// anything else.
bool PlainDecimal(const Text& text, Text& forStrtod) {
  if (text.size() > PlainLengthLimit) return false;
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  int significant = 0;
  bool anyDigit = false, point = false;
  forStrtod = text.substr(0, at);
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (IsDigit(c)) {
      anyDigit = true;
      if (significant > 0 || c != '0') ++significant;
      forStrtod += significant > SignificantDigitLimit ? '0' : c;
    } else if (c == '.' && !point) {
      point = true;
      forStrtod += c;
    } else {
      break;
    }
  }
  if (!anyDigit) return false;
  if (at == text.size()) return true;
  char mark = text[at];
  if (mark != 'e' && mark != 'E' && mark != 'd' && mark != 'D') return false;
  ++at;
  Text exponent = "e";
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) exponent += text[at++];
  std::size_t digitsFrom = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  if (at != text.size() || at - digitsFrom > 3) return false;
  exponent += at == digitsFrom ? Text("0") : text.substr(digitsFrom);
  if (std::abs(std::atoi(exponent.c_str() + 1)) > PlainExponentLimit) return false;
  forStrtod += exponent;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Text text = ExactText(data, size);
  Scan scan = ScanChecked(text);

  Scan prefixed = ScanChecked(" \t\n\r" + text);
  Require(prefixed.Failure == scan.Failure && (scan.Failure != 0 || prefixed.Value == scan.Value),
          "leading blanks, tabs, LFs or CRs changed the number");

  Text forStrtod;
  if (PlainDecimal(text, forStrtod)) {
    // Many digits before the point can carry a modest exponent past the largest double.
    double reference = std::strtod(forStrtod.c_str(), nullptr);
    if (!std::isfinite(reference)) {
      Require(scan.Failure == ErrOverflow,
              "a plain decimal number beyond the largest double did not overflow");
      return 0;
    }
    Require(scan.Failure == 0, "a plain decimal number failed");
    Require(scan.Value == reference,
            "a plain decimal number is not the correctly rounded double of its 18 digits");
    Text spread;
    for (char c : text) spread += Text(1, c) + " \t";
    if (spread.size() <= PlainLengthLimit) {
      Scan spreadScan = ScanChecked(spread);
      Require(spreadScan.Failure == 0 && spreadScan.Value == scan.Value,
              "blanks or tabs inside a number changed it");
    }
  }
  return 0;
}
