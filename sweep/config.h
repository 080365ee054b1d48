// The configuration file QALSWEEP.CFG: its items as the run keeps them.
#pragma once

#include "sweep/types.h"

inline constexpr const char* ConfigFileName = "QALSWEEP.CFG";

// Whether a mode word turns its mode on: "Y", "YES" or the mode's own word in any letter case,
// or "X" exactly as written.
bool ModeWordIsOn(const Text& word, const char* ownWord);

// The directory with a trailing backslash added when it has none; an empty one becomes "\".
Text CompletedDirectory(Text directory);

// Reads the nine items of QALSWEEP.CFG in the current directory through channel 1, with the
// directory completed and the mode words turned into whether each mode is on.
SweepConfig ReadSweepConfig();

// Whether QALSWEEP.CFG ends its lines with LF alone, as Linux editors write them: it holds an LF
// before its end of data and no CR at all. Such a file reads as one long first item. False when
// it cannot be read.
bool ConfigLinesEndInLineFeedsOnly();
