// Reading QALSWEEP.CFG: the item reader that takes the file apart, the lenient number scanner
// behind every numeric item, and the reading of the two mode words.
#include "sweep/config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "services/channels.h"
#include "services/paths.h"
#include "services/text.h"

namespace {

constexpr std::uint16_t ConfigSegment = 0x1200;
constexpr Location OpenLocation{ConfigSegment, 0x0001};
constexpr Location AttachLocation{ConfigSegment, 0x0002};
constexpr Location ReadLocation{ConfigSegment, 0x0003};
constexpr Location CloseLocation{ConfigSegment, 0x0004};
// Item n of the file is read at offset ItemOffsetBase + n.
constexpr std::uint16_t ItemOffsetBase = 0x0010;

constexpr std::size_t ReadBlockSize = 512;
constexpr int EndOfData = -1;
constexpr int NoByte = -1;
constexpr int CtrlZ = 26;

// The number scanner's limits. Nothing beyond the first 255 characters of a number is looked at,
// its type mark included; digits beyond the 18th only scale the value.
constexpr std::size_t ExaminedLimit = 255;
constexpr std::size_t SignificantDigitLimit = 18;
// Far beyond either end of the double range, and small enough that adding the digits' own
// scale can never overflow.
constexpr long ExponentCeiling = 99999;
// A based form holds at most 32 bits; up to 16 they read as a 16-bit pattern. An & mark asks
// for digits worth less than 2 to the power 31.
constexpr std::uint64_t BasedDigitsLimit = 0xFFFFFFFF;
constexpr std::uint64_t SixteenBitLimit = 0xFFFF;
constexpr std::uint64_t BasedLongMarkLimit = 0x80000000;
constexpr double IntegerLowest = -32768;
constexpr double IntegerHighest = 32767;
constexpr double LongLowest = -2147483648.0;
constexpr double LongHighest = 2147483647.0;
// The largest single-precision value plus half its last place: from here on a double rounds to
// infinity, which a single-precision item cannot hold.
constexpr double SingleRoundsToInfinity = 0x1.ffffffp127;

// ---- Bytes of the file ----

bool RefillBuffer(ItemReader& reader) {
  if (!reader.Fill) return false;
  reader.Buffer.resize(ReadBlockSize);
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
    return byte;
  }
  if (reader.Ended) return EndOfData;
  if (reader.Position == reader.Buffer.size() && !RefillBuffer(reader)) {
    reader.Ended = true;
    return EndOfData;
  }
  int byte = static_cast<unsigned char>(reader.Buffer[reader.Position++]);
  if (byte == CtrlZ) {
    reader.Ended = true;
    return EndOfData;
  }
  return byte;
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
  return byte;
}

// A CR takes a directly following LF with it, so CR LF is one line end.
void ConsumeLineFeedAfterCr(ItemReader& reader) {
  int byte = ReadByte(reader);
  if (byte != '\n' && byte != EndOfData) reader.PutBack = byte;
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
  reader.PutBack = byte;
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
int CollectUnquoted(ItemReader& reader, int first, ItemKind kind, Text& collected) {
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
Text ReadQuotedText(ItemReader& reader) {
  Text value;
  for (int byte = ReadByte(reader); byte != '"' && byte != EndOfData; byte = ReadByte(reader)) {
    if (byte != 0) value.push_back(static_cast<char>(byte));
  }
  ConsumeSeparatorAfterBlanks(reader);
  return value;
}

// An unquoted text loses its leading blanks, tabs and LFs; a quote then still opens a quoted
// value, otherwise only trailing blanks go (a trailing tab stays).
Text UnquotedTextValue(const Text& collected) {
  std::size_t start = collected.find_first_not_of(" \t\n");
  if (start == Text::npos) return {};
  if (collected[start] == '"') {
    std::size_t close = collected.find('"', start + 1);
    return collected.substr(start + 1, close == Text::npos ? Text::npos : close - start - 1);
  }
  std::size_t last = collected.find_last_not_of(' ');
  return collected.substr(start, last + 1 - start);
}

Text CollectNumberItem(ItemReader& reader) {
  return RaiseIfMemoryRunsOut(ErrOutOfStringSpace, reader.Where, [&reader] {
    Text collected;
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

// ---- The number scanner ----

bool IsNumberSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void SkipNumberSpace(std::string_view text, std::size_t& at) {
  while (at < text.size() && IsNumberSpace(text[at])) ++at;
}

char CharAt(std::string_view text, std::size_t at) { return at < text.size() ? text[at] : '\0'; }

// The digit's value in the base, or -1 when it is no digit of the base.
int DigitOf(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  char upper = UpperCaseOf(c);
  if (upper >= 'A' && upper <= 'F') value = upper - 'A' + 10;
  return value < base ? value : -1;
}

bool IsTypeMark(char c) { return c == '!' || c == '#' || c == '%' || c == '&'; }

// % asks for a whole number that fits 16 bits, & for one that fits 32 bits.
void CheckTypeMark(char mark, bool fitsInteger, bool fitsLong, Location where) {
  if ((mark == '%' && !fitsInteger) || (mark == '&' && !fitsLong)) {
    RaiseError(ErrTypeMismatch, where);
  }
}

// &H hexadecimal, &O or a bare & octal. Nothing is skipped inside this form.
double ScanBasedNumber(std::string_view text, std::size_t at, Location where) {
  int base = 8;
  char letter = UpperCaseOf(CharAt(text, at));
  if (letter == 'H' || letter == 'O') {
    base = letter == 'H' ? 16 : 8;
    ++at;
  }
  bool negative = CharAt(text, at) == '-';
  if (negative || CharAt(text, at) == '+') ++at;
  std::uint64_t worth = 0;
  for (int digit; at < text.size() && (digit = DigitOf(text[at], base)) >= 0; ++at) {
    worth = worth * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // More than 32 bits would not fit any pattern the form has.
    if (worth > BasedDigitsLimit) RaiseError(ErrOverflow, where);
  }
  double pattern = worth <= SixteenBitLimit
                       ? static_cast<std::int16_t>(static_cast<std::uint16_t>(worth))
                       : static_cast<std::int32_t>(static_cast<std::uint32_t>(worth));
  double value = negative ? -pattern : pattern;
  if (IsTypeMark(CharAt(text, at))) {
    bool fitsInteger = value >= IntegerLowest && value <= IntegerHighest;
    CheckTypeMark(text[at], fitsInteger, worth < BasedLongMarkLimit, where);
  }
  return value;
}

// The decimal digits of a number as they take part in its value.
struct DecimalDigits {
  bool Negative = false;
  std::string Significant;  // at most SignificantDigitLimit digits, no leading zeros
  long Scale = 0;           // the power of ten that Significant is multiplied by
  bool AnyDigit = false;    // a digit stood before the exponent part
  bool Whole = true;        // written as digits only: no point, no exponent
};

void AddDigit(DecimalDigits& digits, char digit, bool afterPoint) {
  digits.AnyDigit = true;
  if (digits.Significant.empty() && digit == '0') {
    if (afterPoint) --digits.Scale;
    return;
  }
  if (digits.Significant.size() < SignificantDigitLimit) {
    digits.Significant.push_back(digit);
    if (afterPoint) --digits.Scale;
  } else if (!afterPoint) {
    ++digits.Scale;
  }
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

void ScanMantissa(std::string_view text, std::size_t& at, DecimalDigits& digits) {
  bool afterPoint = false;
  for (SkipNumberSpace(text, at); at < text.size(); SkipNumberSpace(text, at)) {
    char c = text[at];
    if (IsDecimalDigit(c)) {
      AddDigit(digits, c, afterPoint);
    } else if (c == '.' && !afterPoint) {
      afterPoint = true;
      digits.Whole = false;
    } else {
      return;
    }
    ++at;
  }
}

// The mark E or D counts even when no digit follows it; the exponent is then 0.
void ScanExponent(std::string_view text, std::size_t& at, DecimalDigits& digits) {
  char mark = UpperCaseOf(CharAt(text, at));
  if (mark != 'E' && mark != 'D') return;
  ++at;
  digits.Whole = false;
  SkipNumberSpace(text, at);
  bool negative = CharAt(text, at) == '-';
  if (negative || CharAt(text, at) == '+') ++at;
  long exponent = 0;
  for (SkipNumberSpace(text, at); at < text.size() && IsDecimalDigit(text[at]);
       SkipNumberSpace(text, ++at)) {
    exponent = std::min(exponent * 10 + (text[at] - '0'), ExponentCeiling);
  }
  digits.Scale += negative ? -exponent : exponent;
}

// The significant digits become the nearest double; from_chars rounds correctly. Beneath the
// smallest double the value is 0; beyond the largest it overflows.
double DecimalValue(const DecimalDigits& digits, bool& overflowed) {
  overflowed = false;
  double magnitude = 0;
  if (!digits.Significant.empty()) {
    std::string written = digits.Significant + 'e' + std::to_string(digits.Scale);
    auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), magnitude);
    if (error == std::errc::result_out_of_range) {
      long order = digits.Scale + static_cast<long>(digits.Significant.size());
      overflowed = order > 0;
      magnitude = overflowed ? std::numeric_limits<double>::infinity() : 0;
    }
  }
  return digits.Negative ? -magnitude : magnitude;
}

double ScanDecimalNumber(std::string_view text, std::size_t at, Location where) {
  DecimalDigits digits;
  digits.Negative = CharAt(text, at) == '-';
  if (digits.Negative || CharAt(text, at) == '+') ++at;
  ScanMantissa(text, at, digits);
  ScanExponent(text, at, digits);
  bool overflowed;
  double value = DecimalValue(digits, overflowed);
  SkipNumberSpace(text, at);
  if (IsTypeMark(CharAt(text, at))) {
    bool whole = digits.AnyDigit && digits.Whole;
    CheckTypeMark(text[at], whole && value >= IntegerLowest && value <= IntegerHighest,
                  whole && value >= LongLowest && value <= LongHighest, where);
  }
  if (overflowed) RaiseError(ErrOverflow, where);
  return value;
}

// ---- The file ----

ItemReader& AtItem(ItemReader& reader, int item) {
  reader.Where = {ConfigSegment, static_cast<std::uint16_t>(ItemOffsetBase + item)};
  return reader;
}

SweepConfig ReadConfigItems(ItemReader& reader) {
  SweepConfig config;
  ReadTextItem(AtItem(reader, 1));
  ReadTextItem(AtItem(reader, 2));
  ReadNumberItem(AtItem(reader, 3));
  // Completing the directory needs less memory than reading it did.
  config.BbsDirectory = RaiseIfMemoryRunsOut(ErrOutOfStringSpace, AtItem(reader, 4).Where,
                                             [&reader] {
                                               return CompletedDirectory(ReadTextItem(reader));
                                             });
  config.MaxSweepLevel = ReadIntegerItem(AtItem(reader, 5));
  config.GraceDays = ReadNumberItem(AtItem(reader, 6));
  config.DeleteMode = ModeWordIsOn(ReadTextItem(AtItem(reader, 7)), "DEL");
  config.LockMode = ModeWordIsOn(ReadTextItem(AtItem(reader, 8)), "LOCK");
  config.LogPath = ReadTextItem(AtItem(reader, 9));
  return config;
}

}  // namespace

ItemReader ItemReaderOver(Text bytes) {
  ItemReader reader;
  reader.Buffer = std::move(bytes);
  return reader;
}

// An item has no length limit of its own: the memory for its text may run out.
Text ReadTextItem(ItemReader& reader) {
  return RaiseIfMemoryRunsOut(ErrOutOfStringSpace, reader.Where, [&reader] {
    int first = FirstByteOfItem(reader);
    if (first == '"') return ReadQuotedText(reader);
    Text collected;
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

double ScanNumber(const Text& text, Location where) {
  std::size_t start = 0;
  SkipNumberSpace(text, start);
  std::string_view number = std::string_view(text).substr(start, ExaminedLimit);
  if (CharAt(number, 0) == '&') return ScanBasedNumber(number, 1, where);
  return ScanDecimalNumber(number, 0, where);
}

SweepConfig ReadSweepConfig() {
  // The names of the current directory are texts too.
  std::string name = RaiseIfMemoryRunsOut(ErrOutOfStringSpace, OpenLocation, [] {
    return FindEntryIgnoringCase(".", ConfigFileName);
  });
  OpenConfigChannel(name, OpenLocation, AttachLocation);
  ItemReader reader;
  // The reader's block is channel 1's buffer, made with the channel.
  RaiseIfMemoryRunsOut(ErrOutOfMemory, AttachLocation,
                       [&reader] { reader.Buffer.reserve(ReadBlockSize); });
  reader.Fill = [](char* into, std::size_t count) {
    return ReadChannelNext(ConfigChannel, into, count, ReadLocation);
  };
  SweepConfig config = ReadConfigItems(reader);
  CloseChannel(ConfigChannel, CloseLocation);
  return config;
}

bool ModeWordIsOn(const Text& word, const char* ownWord) {
  return word == "X" || UpperCaseFormIs(word, "Y") || UpperCaseFormIs(word, "YES") ||
         UpperCaseFormIs(word, ownWord);
}

Text CompletedDirectory(Text directory) {
  if (directory.empty() || directory.back() != '\\') directory.push_back('\\');
  return directory;
}
