// What every fuzz target shares: the input as a text of exactly its own bytes, and the check
// that a failure carries one of the error numbers the rule under test may give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "runtime/errors.h"
#include "sweep/types.h"

// A text whose storage ends with its bytes, so that a read past the end meets the sanitizer
// rather than a spare byte of capacity.
inline Text ExactText(const std::uint8_t* data, std::size_t size) {
  Text text(reinterpret_cast<const char*>(data), size);
  text.shrink_to_fit();
  return text;
}

// Grace days in quarter days, from the input's first two bytes (little-endian, signed).
inline float GraceFrom(const std::uint8_t* data) {
  return static_cast<float>(static_cast<std::int16_t>(data[0] | data[1] << 8)) / 4;
}

[[noreturn]] inline void FuzzFail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

inline void Require(bool holds, const char* what) {
  if (!holds) FuzzFail(what);
}

inline void RequireNumberIn(const RunFailure& failure, std::initializer_list<int> allowed) {
  for (int number : allowed)
    if (failure.Number == number) return;
  std::fprintf(stderr, "unexpected error number %d at %s\n", failure.Number,
               LocationText(failure.Where).c_str());
  std::abort();
}
