// The small rules of DOS texts: the end-of-file mark; the upper-case form, in which only the
// letters a to z change and every other byte stays; the trimming of blanks, which are byte 32
// only; the decimal digits.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// Ctrl-Z, the DOS end-of-file mark: a configuration's data ends at the first one, and an editor
// leaves one at the end of a text file such as the run log.
inline constexpr char EndOfFileMark = 0x1A;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text without its leading and trailing blanks.
inline std::string_view TrimBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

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
