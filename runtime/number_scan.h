// The lenient number scanner behind every numeric item of the configuration and every piece of
// a date: the value of the number at the start of a text.
#pragma once

#include <string>

#include "runtime/errors.h"

// The range of a 16-bit integer item.
inline constexpr double IntegerLowest = -32768;
inline constexpr double IntegerHighest = 32767;

// The value of the number at the start of the text, 0 when there is none; 6 "Overflow" and
// 13 "Type mismatch" are raised at the given step.
double ScanNumber(const std::string& text, Location where);
// The same scan for a caller that needs to know whether it fails: the value, or the error
// number of its failure with the value 0; and, for a look at what the text holds beyond its
// number, how much of it the number took (its type mark and the blanks before it included) and
// whether it held a digit at all.
struct NumberScan {
  double Value = 0;
  int Failure = 0;
  std::size_t Length = 0;
  bool AnyDigit = false;
};
NumberScan ScanNumberOrFailure(const std::string& text);
