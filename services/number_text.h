// The text of a count, as the run log and the screen write it.
#pragma once

#include <string>

// The sign place, then the value to seven significant digits (the eighth decides, 5 to 9 up).
std::string NumberText(float value);
// The same text, always worked out on the value's exact decimal expansion.
std::string ExactNumberText(float value);
// NumberText followed by one blank.
std::string ScreenNumberText(float value);
