// The upper-case form of DOS texts: only the letters a to z change, every other byte stays.
#pragma once

#include <string>

inline char UpperCaseOf(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string UpperCaseText(std::string text) {
  for (char& c : text) c = UpperCaseOf(c);
  return text;
}
