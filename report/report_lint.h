// The preflight's look at QALSWEEP.CFG, as visudo -c looks at sudoers: items that the run reads
// by its rules but that no sysop meant so. The run's reading, and the check's status, stay as
// they are; each warning names the line and the item.
#pragma once

#include <string>
#include <vector>

#include "sweep/types.h"

// The warnings for a configuration held in bytes, each a line beginning "qalsweep-report:
// warning:", in the order of the file: text after a number; a mode item that is neither a word
// that turns its mode on nor N, NO or empty; a log item that reads as an answer (Y, YES, N) or
// as a number; more than nine items before the end of the data. None for a configuration the
// run's reading fails on, whose failure the check reports instead.
std::vector<Text> ConfigWarnings(const std::string& bytes);

// The warnings for QALSWEEP.CFG in the current directory, on standard error.
void WarnOfConfig();
