// The options of a serial port named as a file, "COM1:speed,parity,data,stop", read by the DOS
// rules for them.
#pragma once

#include <string>

#include "host/error_numbers.h"
#include "host/serial_options.h"

// The options text after the device's colon: four pieces split at commas, each left empty or
// out to keep the port's own setting. More pieces, or a piece that is no speed of up to seven
// digits, no parity letter (N, E, O, M or S, in either case), no data bits 5 to 8 or no stop bits
// 1 or 2, is a bad file name, raised at the given step. Whether the port takes the speed is the
// host's to say.
SerialOptions ReadSerialOptions(const std::string& text, Location where);
