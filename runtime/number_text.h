// The text of a count, as the run log and the screen write it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The sign place, then the value to seven significant digits (the eighth decides, 5 to 9 up).
std::string NumberText(float value);
// The same text, always worked out on the value's exact decimal expansion.
std::string ExactNumberText(float value);

// The longest number text: the sign, seven digits, a point, "E+" and two digits.
inline constexpr std::size_t LongestNumberText = 13;
// NumberText followed by one blank, as the screen shows a count, in the caller's buffer, so that
// the screen's counts make no text; only a count that is not whole, which the sweep never shows,
// takes the exact method's text.
std::string_view ScreenNumberChars(float value, char (&into)[LongestNumberText + 1]);
