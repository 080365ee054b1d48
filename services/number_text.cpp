// Stand-in until the number text lands.
#include "services/number_text.h"

std::string NumberText(float) { return " 0"; }
std::string ScreenNumberText(float value) { return NumberText(value) + " "; }
