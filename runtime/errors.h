// The texts of the program's error numbers and of a failure's location, as the failure report
// shows them.
#pragma once

#include <string>

#include "host/error_numbers.h"

// The report text for an error number; "Unprintable error" for a number without one.
std::string ErrorText(int number);

// "SSSS:OOOO" in upper-case hexadecimal.
std::string LocationText(Location where);
