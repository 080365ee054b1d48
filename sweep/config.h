// The configuration file QALSWEEP.CFG: its items as the run keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "sweep/types.h"

inline constexpr const char* ConfigFileName = "QALSWEEP.CFG";
inline constexpr int ConfigItemCount = 9;

// Whether a mode word turns its mode on: "Y", "YES" or the mode's own word in any letter case,
// or "X" exactly as written.
bool ModeWordIsOn(const Text& word, const char* ownWord);

// The directory with a trailing backslash added when it has none; an empty one becomes "\".
Text CompletedDirectory(Text directory);

// Reads the nine items of QALSWEEP.CFG in the current directory through channel 1, with the
// directory completed and the mode words turned into whether each mode is on.
SweepConfig ReadSweepConfig();

// Where each item stands in the configuration's bytes, for a look at what the file holds beyond
// what the run reads from it: from the item's first byte after the blanks before it to where the
// reader stood after it, its separator taken; and a text item's value as read.
struct ConfigItemPlace {
  std::size_t Start = 0;
  std::size_t End = 0;
  bool Number = false;  // a number or integer item
  Text Value;           // a text item's value
};
using ConfigItemPlaces = std::array<ConfigItemPlace, ConfigItemCount>;

// The configuration held in bytes, read item by item as ReadSweepConfig reads the file, with the
// place of every item; its failures are raised as the run's reading raises them.
SweepConfig ReadConfigBytes(std::string bytes, ConfigItemPlaces& places);

// The bytes of QALSWEEP.CFG as the current directory spells it, up to a size far beyond any
// configuration's; false when it cannot be read.
bool ReadConfigFileBytes(std::string& bytes);

// Whether QALSWEEP.CFG ends its lines with LF alone, as Linux editors write them: it holds an LF
// before its end of data and no CR at all. Such a file reads as one long first item. False when
// it cannot be read.
bool ConfigLinesEndInLineFeedsOnly();
