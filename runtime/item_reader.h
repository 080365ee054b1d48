// The item reader that takes a DOS configuration file apart: quoted and unquoted texts, numbers
// and integers, separated by commas and line ends, up to the end of the file or a Ctrl-Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/errors.h"

// The reader asks its Fill for this many bytes at a time.
inline constexpr std::size_t ItemReadBlockSize = 512;

// Reads items one after another from a stream of bytes. The bytes come from Fill, which puts up
// to the given count into the buffer and returns how many (0 at the end of the file); a reader
// without Fill ends where its buffer ends. Bytes are asked for only as items need them, so
// nothing past the last item read is taken from the file.
struct ItemReader {
  std::function<std::size_t(char*, std::size_t)> Fill;
  std::string Buffer;
  std::size_t Position = 0;
  int PutBack = -1;      // a byte read one too far, or -1
  bool Ended = false;    // end of file or Ctrl-Z reached; holds for every later read
  Location Where{};      // the step reported when an item fails
  // Where the reader stands in the data, a byte put back not counted, and where the last item
  // began (its first byte after the blanks): a look at the file can find each item's bytes.
  std::size_t Taken = 0;
  std::size_t ItemStart = 0;
};

// A reader over bytes held in memory.
ItemReader ItemReaderOver(std::string bytes);

std::string ReadTextItem(ItemReader& reader);
float ReadNumberItem(ItemReader& reader);
std::int16_t ReadIntegerItem(ItemReader& reader);
