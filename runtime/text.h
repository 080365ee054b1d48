// The upper-case form of DOS texts: only the letters a to z change, every other byte stays.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

inline char UpperCaseOf(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string UpperCaseText(std::string text) {
  for (char& c : text) c = UpperCaseOf(c);
  return text;
}

// Whether the text's upper-case form is the word, compared in place: a text of the
// configuration may be of any length, and no copy of it is needed to tell.
inline bool UpperCaseFormIs(std::string_view text, std::string_view word) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(),
                    [](char c, char w) { return UpperCaseOf(c) == w; });
}
