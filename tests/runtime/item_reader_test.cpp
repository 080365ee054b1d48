// The item reader: text, number and integer items, their separators and quoting, the end of the
// data at Ctrl-Z, the blocks it reads, and memory running out as an item grows.
#include "runtime/item_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tests/support.h"

namespace {

using namespace std::string_literals;

// Reads text items until the data ends, which must be a clean "Input past end of file".
std::vector<std::string> AllTextItems(const std::string& bytes) {
  ItemReader reader = ItemReaderOver(bytes);
  std::vector<std::string> items;
  // The loop has no exit of its own: it stops when a read raises, and ErrorOf hands back that
  // error's number. Items read before then stay in the vector.
  int error = ErrorOf([&] {
    for (;;) items.push_back(ReadTextItem(reader));
  });
  EXPECT_EQ(error, 62);
  return items;
}

// Items holds everything up to the end of the data, so a stray empty item after the last separator
// fails the row too.
struct TextItemsRow {
  std::string Input;
  std::vector<std::string> Items;
};

void ExpectTextItems(const std::vector<TextItemsRow>& rows) {
  for (const TextItemsRow& row : rows) {
    SCOPED_TRACE(ShownBytes(row.Input));
    EXPECT_EQ(AllTextItems(row.Input), row.Items);
  }
}

// A comma, a carriage return or the pair CR LF ends an item, so two commas together enclose an
// empty one. Blanks go from both ends, but a tab goes only from the front: "padded" keeps its last
// tab. NUL bytes vanish, yet two of them before a line end still make one empty item, while input
// of blanks alone makes none. The s suffix keeps the bytes after an embedded NUL in the string.
TEST(ReadTextItem, SeparatorsAndTrimming) {
  ExpectTextItems({
      {"abc\r\ndef\r\n", {"abc", "def"}},
      {"abc\r\ndef", {"abc", "def"}},
      {"a,b,,c\r\n", {"a", "b", "", "c"}},
      {"\r\n\r\nx\r\n", {"", "", "x"}},
      {"   lead and  inner   \r\n", {"lead and  inner"}},
      {"\t \tpadded\t\r\n", {"padded\t"}},
      {"a b\tc\r\n", {"a b\tc"}},
      {"a\rb\r\n", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"n\0u\0l\r\n"s, {"nul"}},
      {"\0\0\r\n"s, {""}},
      {"", {}},
      {"   ", {}},
  });
}

// A line feed is dropped, and so is one carriage return directly after it: LF CR joins "a" and
// "b", while LF CR CR drops the first return and separates at the second. A blank between the two
// breaks the pair, and the return separates again.
TEST(ReadTextItem, LineFeedsAloneDoNotSeparate) {
  ExpectTextItems({
      {"one\ntwo\nthree\r\nfour\n", {"onetwothree", "four"}},
      {"a\n\rb\n\r\n\rc\r\n", {"abc"}},
      {"a\n\r\rb\r\n", {"a", "b"}},
      {"a\n \rb\r\n", {"a", "b"}},
      {"a\n\0\rb\r\n"s, {"ab"}},  // a NUL byte is as if it were not there
      {"a\n\0\n\0\0\rb\r\n"s, {"ab"}},
      {"a\0\n\rb\r\n"s, {"ab"}},
      {"a\n\0\r\0\rb\r\n"s, {"a", "b"}},
      {"\n\n  x\r\n", {"x"}},
  });
}

// A quote opens quoted text only at the start of an item, after blanks at most. Commas, line ends
// and outer blanks inside are then kept, though NUL bytes are still dropped. Blanks and one
// separator after the closing quote go with the item; without a separator, the rest is the next
// item. After a tab the quote no longer protects a comma, so that row splits in two.
TEST(ReadTextItem, QuotedText) {
  ExpectTextItems({
      {"\"a, b\"\r\nnext\r\n", {"a, b", "next"}},
      {"\"two\r\nlines\"\r\n", {"two\r\nlines"}},
      {"\"q\"   ,z\r\n", {"q", "z"}},
      {"\"q\"rest\r\n", {"q", "rest"}},
      {"\"q\"  \r\nz", {"q", "z"}},
      {"\"q\"\r\"r\"", {"q", "r"}},
      {"\"open ended", {"open ended"}},
      {"\"\"\r\n", {""}},
      {"\"n\0ul\"\r\n"s, {"nul"}},
      {"\" spaced \"\r\n", {" spaced "}},
      {"  \"blank first\"\r\n", {"blank first"}},
      {"\t\"tab first\" tail\r\n", {"tab first"}},
      {"\t\"tab, first\"\r\n", {"tab", "first\""}},
      {"x\"y\"\r\n", {"x\"y\""}},
  });
}

// Ctrl-Z ends the data even inside quotes, and after a line end it adds no empty item. The
// literals are split after \x1a because a following "a" would be read as another hex digit.
TEST(ReadTextItem, DataEndsAtCtrlZ) {
  ExpectTextItems({
      {"before\x1a" "after\r\n", {"before"}},
      {"last\r\n\x1a", {"last"}},
      {"\"quoted\x1a more\"", {"quoted"}},
      {"\x1a" "a", {}},
  });
}

TEST(ItemReader, EndOfDataHoldsForEveryLaterRead) {
  ItemReader reader = ItemReaderOver("a\x1a" "b,c,1,2\r\n");
  EXPECT_EQ(ReadTextItem(reader), "a");
  EXPECT_EQ(ErrorOf([&] { ReadTextItem(reader); }), 62);
  EXPECT_EQ(ErrorOf([&] { ReadNumberItem(reader); }), 62);
  EXPECT_EQ(ErrorOf([&] { ReadIntegerItem(reader); }), 62);
}

TEST(ItemReader, TakesNoBytesBeyondTheItemsRead) {
  int fills = 0;
  ItemReader reader;
  // Fill copies at most count bytes and returns how many it gave, which may be fewer than asked.
  reader.Fill = [&](char* into, std::size_t count) {
    ++fills;
    // Endless data after the first block: a reader that looked for the end would never stop.
    std::string block = fills == 1 ? "one,two\r\n"s : std::string(count, 'x');
    block.copy(into, count);
    return std::min(block.size(), count);
  };
  EXPECT_EQ(ReadTextItem(reader), "one");
  EXPECT_EQ(ReadTextItem(reader), "two");
  // A second fill would mean the reader looked past the line end that closes "two"; at a console
  // or pipe such a look could wait for input.
  EXPECT_EQ(fills, 1);
}

TEST(ItemReader, MemoryRunningOutAsAnItemGrowsIsOutOfStringSpaceAtTheItem) {
  constexpr Location Item{0x1200, 0x0014};
  const std::function<void(ItemReader&)> reads[] = {
      [](ItemReader& reader) { ReadTextItem(reader); },
      [](ItemReader& reader) { ReadNumberItem(reader); },
      [](ItemReader& reader) { ReadIntegerItem(reader); }};
  for (const auto& read : reads) {
    ItemReader reader;
    reader.Where = Item;
    // The exception comes from the fill, inside the read, so each kind of item has to turn it into
    // a RunFailure that carries the reader's own Where.
    reader.Fill = [](char*, std::size_t) -> std::size_t { throw std::bad_alloc(); };
    try {
      read(reader);
      ADD_FAILURE();
    } catch (const RunFailure& failure) {
      EXPECT_EQ(failure.Number, ErrOutOfStringSpace);
      EXPECT_EQ(LocationText(failure.Where), "1200:0014");
    }
  }
}

TEST(ItemReader, ItemsRunAcrossBlocks) {
  std::string first(1000, 'a');
  std::string second = "\"" + std::string(700, 'q') + "\"";
  std::string data = first + "\r\n" + second + "\r\n5";
  std::size_t served = 0;
  ItemReader reader;
  reader.Fill = [&](char* into, std::size_t count) {
    // With seven bytes a fill, the 1000 letters and their carriage return take exactly 143 fills,
    // so the line feed comes first in the next block and must still count as part of the same
    // separator. At the end copy returns 0, which the reader takes as the end of the data.
    std::size_t got = data.copy(into, std::min<std::size_t>(count, 7), served);
    served += got;
    return got;
  };
  EXPECT_EQ(ReadTextItem(reader), first);
  EXPECT_EQ(ReadTextItem(reader), std::string(700, 'q'));
  EXPECT_EQ(ReadIntegerItem(reader), 5);
}

// Reads number items until the data ends.
std::vector<float> AllNumberItems(const std::string& bytes) {
  ItemReader reader = ItemReaderOver(bytes);
  std::vector<float> items;
  int error = ErrorOf([&] {
    for (;;) items.push_back(ReadNumberItem(reader));
  });
  EXPECT_EQ(error, 62);
  return items;
}

// Unlike in text, a blank ends a number: "1 2" is two items. A tab does not, so "5\t7" is 57.
// Quotes mean nothing here: "1,2" in quotes splits at the comma into 0 and 2. A tie goes to the
// even neighbour: 16777217 becomes 16777216, and 16777219 becomes 16777220.
TEST(ReadNumberItem, SeparatorsAndSingleRounding) {
  struct Row {
    std::string Input;
    std::vector<float> Items;
  };
  const float largest = std::numeric_limits<float>::max();
  const float tiniest = std::numeric_limits<float>::denorm_min();
  for (const Row& row : std::vector<Row>{
           {"30\r\n", {30}},
           {"1 2\r\n", {1, 2}},
           {"1\n2\r\n", {12}},
           {"1\n\r2\r\n", {12}},
           {"1\n\0\r2\r\n"s, {12}},
           {"-\n5", {-5}},
           {"5\t7\r\n", {57}},
           {"5   ,7", {5, 7}},
           {"5  \r\n7", {5, 7}},
           {"  7  \r\n", {7}},
           {",\r\n", {0, 0}},
           {"\"30\"\r\n", {0}},
           {"\"1,2\"\r\n", {0, 2}},
           {"0.5\r\n-2.25", {0.5f, -2.25f}},
           {"0.1", {0.1f}},
           {"16777217", {16777216}},
           {"16777219", {16777220}},
           {"3.4028235E38", {largest}},
           {"3.4028235677973362E38", {largest}},
           {"1.401298464324817e-45", {tiniest}},
           {"1e-46", {0}},
       }) {
    SCOPED_TRACE(ShownBytes(row.Input));
    EXPECT_EQ(AllNumberItems(row.Input), row.Items);
  }
}

// A single-precision item cannot hold a value that would round to infinity.
TEST(ReadNumberItem, FailuresOfTheValue) {
  struct Row {
    std::string Input;
    int Error;
  };
  // The first value lies at the halfway point between the largest float and 2^128, where rounding
  // would go up to infinity; slightly below it, the test above still gets the largest float.
  for (const Row& row : std::vector<Row>{
           {"3.40282356779733661E38", 6},
           {"-1E39", 6},
           {"1D309", 6},
           {"2.5%", 13},
       }) {
    SCOPED_TRACE(ShownBytes(row.Input));
    ItemReader reader = ItemReaderOver(row.Input);
    EXPECT_EQ(ErrorOf([&] { ReadNumberItem(reader); }), row.Error);
  }
}

TEST(ReadNumberItem, TextAfterABlankIsTheNextItem) {
  ItemReader reader = ItemReaderOver("30 YES\r\nNO\r\n25 , x\r\n");
  EXPECT_EQ(ReadNumberItem(reader), 30);
  EXPECT_EQ(ReadTextItem(reader), "YES");
  EXPECT_EQ(ReadTextItem(reader), "NO");
  // The blank and the comma after 25 count as one separator; otherwise the next text item would be
  // empty.
  EXPECT_EQ(ReadNumberItem(reader), 25);
  EXPECT_EQ(ReadTextItem(reader), "x");
}

// The range is checked after rounding: -32768.5 rounds to -32768 and fits, while 32767.5 rounds to
// 32768 and overflows.
TEST(ReadIntegerItem, RoundsHalfToEvenWithin16Bits) {
  struct Row {
    std::string Input;
    int Error;
    std::int16_t Value;
  };
  for (const Row& row : std::vector<Row>{
           {"10", 0, 10},          {"10.5", 0, 10},       {"11.5", 0, 12},
           {"2.5", 0, 2},          {"3.5", 0, 4},         {"-2.5", 0, -2},
           {"-3.5", 0, -4},        {"0.5", 0, 0},         {"10.500001", 0, 11},
           {"32767", 0, 32767},    {"-32768", 0, -32768}, {"-32768.5", 0, -32768},
           {"32767.4", 0, 32767},  {"&HFFFF", 0, -1},     {"1E4", 0, 10000},
           {"word", 0, 0},         {"\r\n", 0, 0},        {"\"10\"", 0, 0},
           {"32768", 6, 0},        {"-32769", 6, 0},      {"32767.5", 6, 0},
           {"-32768.6", 6, 0},     {"1e5", 6, 0},         {"1E309", 6, 0},
           {"5.5%", 13, 0},
       }) {
    SCOPED_TRACE(ShownBytes(row.Input));
    ItemReader reader = ItemReaderOver(row.Input);
    // A failing read never assigns, so the rows with an error expect this 0.
    std::int16_t value = 0;
    EXPECT_EQ(ErrorOf([&] { value = ReadIntegerItem(reader); }), row.Error);
    EXPECT_EQ(value, row.Value);
  }
}

}  // namespace
