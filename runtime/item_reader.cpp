// The item reader: bytes of the file, the end-of-data rule, and one item at a time.
#include "runtime/item_reader.h"

#include <cmath>

#include "runtime/number_scan.h"
#include "runtime/text.h"

namespace {

constexpr int EndOfData = -1;
constexpr int NoByte = -1;

// The largest single-precision value plus half its last place: from here on a double rounds to
// infinity, which a single-precision item cannot hold.
constexpr double SingleRoundsToInfinity = 0x1.ffffffp127;

// ---- Bytes of the file ----

bool RefillBuffer(ItemReader& reader) {
  if (!reader.Fill) return false;
  reader.Buffer.resize(ItemReadBlockSize);
  std::size_t got = reader.Fill(reader.Buffer.data(), reader.Buffer.size());
  reader.Buffer.resize(got);
  reader.Position = 0;
  return got > 0;
}

// The next byte of the data, or EndOfData. The data ends at the end of the file or at the first
// Ctrl-Z, the DOS end-of-file mark; either way it stays ended.
int ReadByte(ItemReader& reader) {
  if (reader.PutBack != NoByte) {
    int byte = reader.PutBack;
    reader.PutBack = NoByte;
    ++reader.Taken;
    return byte;
  }
  if (reader.Ended) return EndOfData;
  if (reader.Position == reader.Buffer.size() && !RefillBuffer(reader)) {
    reader.Ended = true;
    return EndOfData;
  }
  char byte = reader.Buffer[reader.Position++];
  ++reader.Taken;
  if (byte == EndOfFileMark) {
    reader.Ended = true;
    return EndOfData;
  }
  return static_cast<unsigned char>(byte);
}

void PutBackByte(ItemReader& reader, int byte) {
  reader.PutBack = byte;
  --reader.Taken;
}

// ---- One item ----

enum class ItemKind { Text, Number };

int SkipBlanks(ItemReader& reader) {
  int byte = ReadByte(reader);
  while (byte == ' ') byte = ReadByte(reader);
  return byte;
}

// Only blanks come before an item; a file that ends there holds too few items.
int FirstByteOfItem(ItemReader& reader) {
  int byte = SkipBlanks(reader);
  if (byte == EndOfData) RaiseError(ErrInputPastEnd, reader.Where);
  reader.ItemStart = reader.Taken - 1;
  return byte;
}

// A CR takes a directly following LF with it, so CR LF is one line end.
void ConsumeLineFeedAfterCr(ItemReader& reader) {
  int byte = ReadByte(reader);
  if (byte != '\n' && byte != EndOfData) PutBackByte(reader, byte);
}

// After a closing quote, or a blank that ended a number: the comma or line end that follows
// belongs to this item; anything else starts the next one.
void ConsumeSeparatorAfterBlanks(ItemReader& reader) {
  int byte = SkipBlanks(reader);
  if (byte == ',' || byte == EndOfData) return;
  if (byte == '\r') {
    ConsumeLineFeedAfterCr(reader);
    return;
  }
  PutBackByte(reader, byte);
}

void ConsumeRestOfSeparator(ItemReader& reader, int separator) {
  if (separator == '\r') ConsumeLineFeedAfterCr(reader);
  if (separator == ' ') ConsumeSeparatorAfterBlanks(reader);
}

bool EndsItem(int byte, ItemKind kind) {
  return byte == ',' || byte == '\r' || (kind == ItemKind::Number && byte == ' ');
}

// Collects an unquoted item from its first byte and returns the separator that ended it. An LF
// alone is no line end: a text drops it, a number keeps it for the scanner to pass over, and a
// CR right after it is dropped rather than ending the item. A NUL byte is dropped as if it were
// not there, so it does not part a CR from the LFs before it either.
int CollectUnquoted(ItemReader& reader, int first, ItemKind kind, std::string& collected) {
  bool afterLineFeed = false;
  for (int byte = first;; byte = ReadByte(reader)) {
    if (byte == EndOfData) return byte;
    if (byte == 0) continue;
    if (byte == '\r' && afterLineFeed) {
      afterLineFeed = false;
      continue;
    }
    if (EndsItem(byte, kind)) return byte;
    afterLineFeed = byte == '\n';
    if (byte == '\n' && kind == ItemKind::Text) continue;
    collected.push_back(static_cast<char>(byte));
  }
}

// Everything up to the closing quote belongs to the text, separators and line ends included.
std::string ReadQuotedText(ItemReader& reader) {
  std::string value;
  for (int byte = ReadByte(reader); byte != '"' && byte != EndOfData; byte = ReadByte(reader)) {
    if (byte != 0) value.push_back(static_cast<char>(byte));
  }
  ConsumeSeparatorAfterBlanks(reader);
  return value;
}

// An unquoted text loses its leading blanks, tabs and LFs; a quote then still opens a quoted
// value, otherwise only trailing blanks go (a trailing tab stays).
std::string UnquotedTextValue(const std::string& collected) {
  std::size_t start = collected.find_first_not_of(" \t\n");
  if (start == std::string::npos) return {};
  if (collected[start] == '"') {
    std::size_t close = collected.find('"', start + 1);
    std::size_t length = close == std::string::npos ? std::string::npos : close - start - 1;
    return collected.substr(start + 1, length);
  }
  std::size_t last = collected.find_last_not_of(' ');
  return collected.substr(start, last + 1 - start);
}

std::string CollectNumberItem(ItemReader& reader) {
  return RaiseIfMemoryRunsOut(ErrOutOfStringSpace, reader.Where, [&reader] {
    std::string collected;
    int separator = CollectUnquoted(reader, FirstByteOfItem(reader), ItemKind::Number, collected);
    ConsumeRestOfSeparator(reader, separator);
    return collected;
  });
}

float ToSingle(double value, Location where) {
  if (std::fabs(value) >= SingleRoundsToInfinity) RaiseError(ErrOverflow, where);
  return static_cast<float>(value);
}

// Halfway cases go to the even neighbour, whatever the floating-point rounding mode.
double RoundHalfToEven(double value) {
  double below = std::floor(value);
  double fraction = value - below;
  bool belowIsOdd = std::fmod(below, 2.0) != 0;
  return fraction > 0.5 || (fraction == 0.5 && belowIsOdd) ? below + 1 : below;
}

}  // namespace

ItemReader ItemReaderOver(std::string bytes) {
  ItemReader reader;
  reader.Buffer = std::move(bytes);
  return reader;
}

// An item has no length limit of its own: the memory for its text may run out.
std::string ReadTextItem(ItemReader& reader) {
  return RaiseIfMemoryRunsOut(ErrOutOfStringSpace, reader.Where, [&reader] {
    int first = FirstByteOfItem(reader);
    if (first == '"') return ReadQuotedText(reader);
    std::string collected;
    int separator = CollectUnquoted(reader, first, ItemKind::Text, collected);
    ConsumeRestOfSeparator(reader, separator);
    return UnquotedTextValue(collected);
  });
}

float ReadNumberItem(ItemReader& reader) {
  return ToSingle(ScanNumber(CollectNumberItem(reader), reader.Where), reader.Where);
}

std::int16_t ReadIntegerItem(ItemReader& reader) {
  double value = RoundHalfToEven(ScanNumber(CollectNumberItem(reader), reader.Where));
  if (value < IntegerLowest || value > IntegerHighest) RaiseError(ErrOverflow, reader.Where);
  return static_cast<std::int16_t>(value);
}
