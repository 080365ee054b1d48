// The configuration file QALSWEEP.CFG: the item reader, the number scanner and the mode words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "services/errors.h"
#include "sweep/types.h"

inline constexpr const char* ConfigFileName = "QALSWEEP.CFG";

// Reads items one after another from a stream of bytes. The bytes come from Fill, which puts up
// to the given count into the buffer and returns how many (0 at the end of the file); a reader
// without Fill ends where its buffer ends. Bytes are asked for only as items need them, so
// nothing past the last item read is taken from the file.
struct ItemReader {
  std::function<std::size_t(char*, std::size_t)> Fill;
  Text Buffer;
  std::size_t Position = 0;
  int PutBack = -1;      // a byte read one too far, or -1
  bool Ended = false;    // end of file or Ctrl-Z reached; holds for every later read
  Location Where{};      // the step reported when an item fails
};

// A reader over bytes held in memory.
ItemReader ItemReaderOver(Text bytes);

Text ReadTextItem(ItemReader& reader);
float ReadNumberItem(ItemReader& reader);
std::int16_t ReadIntegerItem(ItemReader& reader);

// The value of the number at the start of the text, 0 when there is none; 6 "Overflow" and
// 13 "Type mismatch" are raised at the given step.
double ScanNumber(const Text& text, Location where);

// Whether a mode word turns its mode on: "Y", "YES" or the mode's own word in any letter case,
// or "X" exactly as written.
bool ModeWordIsOn(const Text& word, const char* ownWord);

// The directory with a trailing backslash added when it has none; an empty one becomes "\".
Text CompletedDirectory(Text directory);

// Reads the nine items of QALSWEEP.CFG in the current directory through channel 1, with the
// directory completed and the mode words turned into whether each mode is on.
SweepConfig ReadSweepConfig();
