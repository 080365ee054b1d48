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
// number of its failure with the value 0.
struct NumberScan {
  double Value = 0;
  int Failure = 0;
};
NumberScan ScanNumberOrFailure(const std::string& text);
