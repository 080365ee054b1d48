// The configuration reader: the number scanner, each item kind, the nine items of a real file in
// a temporary directory, and the mode words.
#include "sweep/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "host/channels.h"
#include "runtime/item_reader.h"
#include "runtime/number_scan.h"
#include "sweep/file_openings.h"
#include "tests/support.h"

namespace {

using namespace std::string_literals;

// Checks the configuration reader from the bottom up: the number scan on bare text, then text,
// number and integer items taken through an ItemReader, then the mode words and the whole
// nine-item file. Most tests are tables run through one loop, with SCOPED_TRACE naming the failing
// row. Failures are compared by error number through ErrorOf, where 0 means the step returned. The
// whole-file tests write the file into a scratch directory made current; a reading that fails
// partway leaves ConfigChannel open, so it has to be closed before the next row.
constexpr Location Here{0x1200, 0x00FF};

// Control bytes shown as \xNN, so that a failing row can be told from its neighbours.
std::string Shown(const Text& bytes) {
  std::string shown;
  for (char byte : bytes) {
    // Where char is signed, byte 0x80 would widen to FFFFFF80 and be cut to \xFF by the small
    // buffer below; it would also count as less than 32.
    auto c = static_cast<unsigned char>(byte);
    if (c >= 32 && c < 127) {
      shown.push_back(byte);
    } else {
      // Room for four characters, such as \x1A, and the closing NUL.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      shown += escape;
    }
  }
  return shown;
}

struct ScanRow {
  Text Input;
  double Value;
};

// Runs each row through both entry points, the one that raises and the one that returns its
// failure, so that the two cannot drift apart.
void ExpectScans(const std::vector<ScanRow>& rows) {
  for (const ScanRow& row : rows) {
    SCOPED_TRACE(Shown(row.Input));
    // A scan that raises leaves -1 here, so a row expecting 0 does not seem to have the right
    // value.
    double value = -1;
    EXPECT_EQ(ErrorOf([&] { value = ScanNumber(row.Input, Here); }), 0);
    EXPECT_EQ(value, row.Value);
    NumberScan scan = ScanNumberOrFailure(row.Input);
    EXPECT_EQ(scan.Failure, 0);
    EXPECT_EQ(scan.Value, row.Value);
  }
}

struct FailingScanRow {
  Text Input;
  int Error;
};

// The number raised by ScanNumber and the one returned in Failure must be the same. A row may also
// expect 0, for text that looks like a failure but is not one.
void ExpectScanFailures(const std::vector<FailingScanRow>& rows) {
  for (const FailingScanRow& row : rows) {
    SCOPED_TRACE(Shown(row.Input));
    EXPECT_EQ(ErrorOf([&] { ScanNumber(row.Input, Here); }), row.Error);
    EXPECT_EQ(ScanNumberOrFailure(row.Input).Failure, row.Error);
  }
}

// The scan keeps what it has when a character cannot continue the number: 1.2.3 gives 1.2, and
// text without leading digits gives 0. E and D both start an exponent, and one without digits is
// ignored, so 2E- is 2. The literal "1\0" "2" is split because \02 would be read as a single octal
// escape.
TEST(ScanNumber, DecimalForms) {
  ExpectScans({
      {"", 0},          {"abc", 0},        {"12", 12},          {"+7", 7},
      {"-7", -7},       {"07", 7},         {"1.5", 1.5},        {".5", 0.5},
      {"-.5", -0.5},    {"5.", 5},         {"1.2.3", 1.2},      {"1e3", 1000},
      {"1E+3", 1000},   {"1d-2", 0.01},    {"1D3", 1000},       {"2E", 2},
      {"2e+", 2},       {"2E-", 2},        {"E5", 0},           {".", 0},
      {"-", 0},         {"+", 0},          {"5-3", 5},          {"5+3", 5},
      {"1E5-3", 1e5},   {"1E2E3", 100},    {"1E5.5", 1e5},      {"1/2", 1},
      {"12abc", 12},    {"1\0" "2"s, 1},   {"0x1A", 0},         {"1,5", 1},
      {"01/02/26", 1},  {"/2", 0},
  });
}

// Blanks, tabs and line ends are skipped even between digits, so 1 2 is 12. They do not allow a
// second sign: in + -5 the minus ends the scan before a digit is seen, which gives 0.
TEST(ScanNumber, BlanksTabsAndLineEndsInsideTheNumber) {
  ExpectScans({
      {"1 2", 12},        {"- 5", -5},         {"\t\n\r 42", 42},  {"1\t2\n3\r4", 1234},
      {"1 . 5", 1.5},     {"1 E 2", 100},      {"1E - 2", 0.01},   {"- . 5", -0.5},
      {"+ -5", 0},        {"1 2 x 3", 12},
  });
}

// &H reads hexadecimal, and &O or a bare & reads octal. A value that fits 16 bits is taken as
// signed 16-bit, so &H8000 is -32768; a larger one is taken as signed 32-bit, so &H10000 stays
// 65536 and &HFFFFFFFF is -1. A sign may follow the prefix, but a blank after it leaves no digits.
// &O178 stops at the 8 and gives 1 * 8 + 7 = 15.
TEST(ScanNumber, BasedForms) {
  ExpectScans({
      {"&H10", 16},          {"&h1f", 31},           {"&HFFFF", -1},      {"&H8000", -32768},
      {"&H7FFF", 32767},     {"&H10000", 65536},     {"&HFFFFFFFF", -1},  {"&H80000000", -2147483648.0},
      {"&O17", 15},          {"&o17", 15},           {"&17", 15},         {"&O177777", -1},
      {"&H-10", -16},        {"&-7", -7},            {"&+7", 7},          {"&", 0},
      {"&H", 0},             {"&HG", 0},             {"&H 1", 0},         {"&O9", 0},
      {"&8", 0},             {"&O178", 15},          {"  &H10", 16},      {"&H1F/", 31},
      {"&H0000000000001", 1},
  });
}

// Each row's text is also the literal that the compiler rounds correctly.
#define CORRECTLY_ROUNDED(literal) {#literal, literal}

// The comparison is exact, so an error of one unit in the last place fails the row.
// 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one,
// 9007199254740992. Other rows sit at the largest double and among the subnormals, where rounding
// is easiest to get wrong.
TEST(ScanNumber, DigitsBecomeTheNearestDouble) {
  ExpectScans({
      CORRECTLY_ROUNDED(0.1),
      CORRECTLY_ROUNDED(1e23),
      CORRECTLY_ROUNDED(8.9884656743115795e307),
      CORRECTLY_ROUNDED(1.7976931348623157e308),
      CORRECTLY_ROUNDED(2.2250738585072011e-308),
      CORRECTLY_ROUNDED(4.9406564584124654e-324),
      CORRECTLY_ROUNDED(123456.789e-3),
      CORRECTLY_ROUNDED(3.14159265358979323),
      CORRECTLY_ROUNDED(7.2057594037927933e16),
      CORRECTLY_ROUNDED(9007199254740993.),
      CORRECTLY_ROUNDED(1.7976931348623158e308),
  });
}

// Digits after the eighteenth count for their place but not their value: 1234567890123456789
// becomes 1234567890123456780. Leading zeros do not use up the eighteen, on either side of the
// point.
TEST(ScanNumber, EighteenSignificantDigitsTakePart) {
  ExpectScans({
      {"1234567890123456789", 1234567890123456780.0},
      {"12345678901234567890123", 12345678901234567800000.0},
      {"0.000000000000000000001234567890123456789", 1.23456789012345678e-21},
      {"000000000000000000000000001.5", 1.5},
      // The dropped 1 would lift the value above the halfway point between two doubles.
      {"9007199254740993.0000001", 9007199254740992.0},
  });
}

// A 1 and 254 zeros fill the limit, so the 9 in place 256 changes neither the digits nor the power
// of ten. Blanks inside the number count towards the limit, which is why the 2 after 254 of them
// is not reached. Blanks before the number do not count, as the row with 300 shows.
TEST(ScanNumber, ExaminesAtMost255CharactersOfTheNumber) {
  ExpectScans({
      {"1" + std::string(254, '0'), 1e254},
      {"1" + std::string(254, '0') + "9", 1e254},
      {"1" + std::string(254, ' ') + "2", 1},
      {"1" + std::string(254, ' ') + "%", 1},
      {std::string(300, ' ') + "7", 7},
  });
}

// % takes a whole number of 16 bits and & one of 32 bits, while ! and # also accept fractions. The
// number ends at its mark, so 5%% is 5. &HFFFF& is -1 because the 16-bit reading of the digits is
// made whatever the mark.
TEST(ScanNumber, TypeMarksThatFit) {
  ExpectScans({
      {"5%", 5},           {"5 %", 5},              {"-32768%", -32768},  {"32767%", 32767},
      {"5%%", 5},          {"12%abc", 12},          {"!", 0},             {"1.5!", 1.5},
      {"1.5#", 1.5},       {"1E300#", 1e300},       {"2147483647&", 2147483647.0},
      {"-2147483648&", -2147483648.0},              {"&HFFFF%", -1},      {"&HFFFF&", -1},
      {"&H7FFFFFFF&", 2147483647.0},                {"&H10 %", 16},       {"&O17%", 15},
  });
}

// A point or an exponent rules out % even when the value is whole, so 5.% and 5E0% fail. A lone %
// fails too, but abc% gives 0 because the scan stops at the a and does not reach the mark.
// &HFFFFFFFF is -1 without a mark, yet fails with &.
TEST(ScanNumber, TypeMarksThatDoNotFitAreTypeMismatch) {
  ExpectScanFailures({
      {"32768%", 13},   {"-32769%", 13},    {"5.%", 13},           {"5.0%", 13},
      {"5E0%", 13},     {"E5%", 13},        {"%", 13},             {"-%", 13},
      {".%", 13},       {"abc" "%", 0},     {"2147483648&", 13},   {"-2147483649&", 13},
      {"1.5&", 13},     {"&H10000%", 13},   {"&H80000000&", 13},   {"&HFFFFFFFF&", 13},
  });
}

// Based digits that need more than 32 bits overflow just as a decimal past the largest double
// does. In the last row 87 digits make about 6.7E86, so D252 brings the value near 6.7E338,
// although neither part is too large alone.
TEST(ScanNumber, BeyondDoublePrecisionIsOverflow) {
  ExpectScanFailures({
      {"1E309", 6},  {"-1E309", 6},  {"1.8e308", 6},  {"1D99999999999999", 6},
      {"&H100000000", 6},  {"&O40000000000", 6},  {"&HFFFFFFFFFFFFFFFFFFFF", 6},
      // Digits before the point carry a modest exponent past the largest double.
      {Text(86, '6') + "5D252", 6},
  });
  // Values too small for a double become zero without a failure, and zero digits stay zero under
  // any exponent. A negative zero would also pass, since it compares equal to 0.
  ExpectScans({{"1E-400", 0}, {"-1D-99999999999", 0}, {"0E99999", 0}, {"0.0E400", 0}});
}

TEST(ScanNumber, FailuresCarryTheGivenLocation) {
  try {
    ScanNumber("1E999", Location{0x1200, 0x0042});
    FAIL();
  } catch (const RunFailure& failure) {
    EXPECT_EQ(LocationText(failure.Where), "1200:0042");
  }
}

// Reads text items until the data ends, which must be a clean "Input past end of file".
std::vector<Text> AllTextItems(const Text& bytes) {
  ItemReader reader = ItemReaderOver(bytes);
  std::vector<Text> items;
  int error = ErrorOf([&] {
    // The loop has no exit of its own: the raised failure ends it. The vector lives outside the
    // lambda, so the items read before that are kept.
    for (;;) items.push_back(ReadTextItem(reader));
  });
  EXPECT_EQ(error, 62);
  return items;
}

struct TextItemsRow {
  Text Input;
  std::vector<Text> Items;
};

void ExpectTextItems(const std::vector<TextItemsRow>& rows) {
  for (const TextItemsRow& row : rows) {
    SCOPED_TRACE(Shown(row.Input));
    EXPECT_EQ(AllTextItems(row.Input), row.Items);
  }
}

// CR LF counts as one separator and so does a lone CR, which is why a, CR, CR LF, b has an empty
// item in the middle. A separator at the very end adds no empty item. Blanks are trimmed at both
// ends, but a tab is trimmed only in front, and NUL bytes vanish.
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

// A line feed in unquoted text is dropped, and it takes a CR directly behind it along, so a, LF,
// CR, b is the one item ab. Only one CR goes this way: a second still separates. A blank between
// LF and CR breaks the pair, so that CR separates again.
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

// A quote that comes first, or after blanks, keeps commas and line ends up to the closing quote or
// the end of data. Blanks and one separator after it are used up; other text there starts the next
// item. After a leading tab the item is still cut at a comma, and text behind its closing quote is
// lost. A quote further inside is an ordinary character.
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

// Ctrl-Z ends the data inside quotes as well. The literals are split after \x1a because a
// following a would be taken as another hexadecimal digit.
TEST(ReadTextItem, DataEndsAtCtrlZ) {
  ExpectTextItems({
      {"before\x1a" "after\r\n", {"before"}},
      {"last\r\n\x1a", {"last"}},
      {"\"quoted\x1a more\"", {"quoted"}},
      {"\x1a" "a", {}},
  });
}

// The bytes behind the Ctrl-Z would satisfy all three kinds of item, so a reader that forgot the
// end would return values here instead of raising 62.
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
  reader.Fill = [&](char* into, std::size_t count) {
    ++fills;
    // Endless data after the first block: a reader that looked for the end would never stop.
    Text block = fills == 1 ? "one,two\r\n"s : Text(count, 'x');
    block.copy(into, count);
    // Matches what copy wrote: it moves at most count characters, and the first block holds just
    // nine.
    return std::min(block.size(), count);
  };
  EXPECT_EQ(ReadTextItem(reader), "one");
  EXPECT_EQ(ReadTextItem(reader), "two");
  // Both items and their separators are in the first block, so a second fill would mean the reader
  // looked past the CR LF that ends the last item.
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
    // Throwing from Fill stands in for memory running out, so each kind of read can be checked
    // without exhausting it. The failure must carry the location set in reader.Where.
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
  Text first(1000, 'a');
  Text second = "\"" + Text(700, 'q') + "\"";
  Text data = first + "\r\n" + second + "\r\n5";
  std::size_t served = 0;
  ItemReader reader;
  reader.Fill = [&](char* into, std::size_t count) {
    // Serving at most seven bytes a call splits the items and also the first line end: its CR at
    // offset 1000 closes one block and its LF opens the next. Once all is served, copy gives 0
    // bytes, which marks the end of data.
    std::size_t got = data.copy(into, std::min<std::size_t>(count, 7), served);
    served += got;
    return got;
  };
  EXPECT_EQ(ReadTextItem(reader), first);
  EXPECT_EQ(ReadTextItem(reader), Text(700, 'q'));
  EXPECT_EQ(ReadIntegerItem(reader), 5);
}

// Reads number items until the data ends.
std::vector<float> AllNumberItems(const Text& bytes) {
  ItemReader reader = ItemReaderOver(bytes);
  std::vector<float> items;
  int error = ErrorOf([&] {
    for (;;) items.push_back(ReadNumberItem(reader));
  });
  EXPECT_EQ(error, 62);
  return items;
}

// A blank ends a number item, so 1 2 is two items here although ScanNumber alone reads 12; a tab
// does not, so 5, tab, 7 is 57. Quotes have no special meaning: "1,2" splits at the comma, and the
// part starting with a quote scans as 0. For rounding, 16777217 is 2^24 + 1, a tie between two
// singles that goes to the even 16777216.
TEST(ReadNumberItem, SeparatorsAndSingleRounding) {
  struct Row {
    Text Input;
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
    SCOPED_TRACE(Shown(row.Input));
    EXPECT_EQ(AllNumberItems(row.Input), row.Items);
  }
}

// A single-precision item cannot hold a value that would round to infinity.
TEST(ReadNumberItem, FailuresOfTheValue) {
  struct Row {
    Text Input;
    int Error;
  };
  // The first row becomes the double halfway between the largest single and the next step up,
  // where rounding would give infinity. The slightly smaller 3.4028235677973362E38 still fits in
  // the test above. 1D309 fails earlier, as it is already too large for a double.
  for (const Row& row : std::vector<Row>{
           {"3.40282356779733661E38", 6},
           {"-1E39", 6},
           {"1D309", 6},
           {"2.5%", 13},
       }) {
    SCOPED_TRACE(Shown(row.Input));
    ItemReader reader = ItemReaderOver(row.Input);
    EXPECT_EQ(ErrorOf([&] { ReadNumberItem(reader); }), row.Error);
  }
}

// The blanks after a number and one separator behind them belong to the number. Without that, the
// text item after 25 would be empty instead of x.
TEST(ReadNumberItem, TextAfterABlankIsTheNextItem) {
  ItemReader reader = ItemReaderOver("30 YES\r\nNO\r\n25 , x\r\n");
  EXPECT_EQ(ReadNumberItem(reader), 30);
  EXPECT_EQ(ReadTextItem(reader), "YES");
  EXPECT_EQ(ReadTextItem(reader), "NO");
  EXPECT_EQ(ReadNumberItem(reader), 25);
  EXPECT_EQ(ReadTextItem(reader), "x");
}

TEST(ReadIntegerItem, RoundsHalfToEvenWithin16Bits) {
  struct Row {
    Text Input;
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
    SCOPED_TRACE(Shown(row.Input));
    ItemReader reader = ItemReaderOver(row.Input);
    // Failing rows list 0 as their value because a read that raises leaves this start value
    // untouched.
    std::int16_t value = 0;
    EXPECT_EQ(ErrorOf([&] { value = ReadIntegerItem(reader); }), row.Error);
    EXPECT_EQ(value, row.Value);
  }
}

// YES, Y and the item's own word count in any letter case, but X only as a capital. The whole word
// must match: a blank, tab or NUL around it, or a longer word such as DELETE, leaves the mode off.
TEST(ModeWordIsOn, ModeWords) {
  struct Row {
    Text Delete, Lock;
    bool DeleteOn, LockOn;
  };
  for (const Row& row : std::vector<Row>{
           {"YES", "YES", true, true},     {"yes", "y", true, true},
           {"Y", "yEs", true, true},       {"del", "lock", true, true},
           {"DeL", "LoCk", true, true},    {"LOCK", "DEL", false, false},
           {"X", "X", true, true},         {"x", "x", false, false},
           {"NO", "no", false, false},     {"", "", false, false},
           {" YES", "YES ", false, false}, {"YES\0"s, "Y\t", false, false},
           {"DELETE", "LOCKED", false, false},
       }) {
    SCOPED_TRACE(Shown(row.Delete) + " / " + Shown(row.Lock));
    EXPECT_EQ(ModeWordIsOn(row.Delete, "DEL"), row.DeleteOn);
    EXPECT_EQ(ModeWordIsOn(row.Lock, "LOCK"), row.LockOn);
  }
}

// Only a backslash counts as the ending, so a path ending in a forward slash still gets one, and
// an empty directory becomes a single backslash.
TEST(CompletedDirectory, EndsInOneBackslash) {
  EXPECT_EQ(CompletedDirectory("C:\\TRIBBS"), "C:\\TRIBBS\\");
  EXPECT_EQ(CompletedDirectory("C:\\TRIBBS\\"), "C:\\TRIBBS\\");
  EXPECT_EQ(CompletedDirectory(""), "\\");
  EXPECT_EQ(CompletedDirectory("C:/TRIBBS/"), "C:/TRIBBS/\\");
}

// ReadSweepConfig in a temporary current directory holding a real QALSWEEP.CFG. A failed reading
// leaves channel 1 to the failure path, which the fixture's closing of every channel stands in for.
class ConfigFile : public ScratchDirectoryTest {
 protected:
  // The base SetUp has to come first, because it creates the directory that EnterRoot then makes
  // current.
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    EnterRoot();
  }
  static void Write(const Text& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it. Opening it also empties what an earlier row wrote.
    std::ofstream(ConfigFileName, std::ios::binary) << bytes;
  }
  // The error number of reading the file, and the configuration read when there is none.
  static int Read(const Text& bytes, SweepConfig& config) {
    Write(bytes);
    // The assignment happens only when the reading returns, so after a failure the caller's config
    // is as it was.
    return ErrorOf([&] { config = ReadSweepConfig(); });
  }
};

Text Lines(const std::vector<Text>& lines) {
  Text bytes;
  for (const Text& line : lines) bytes += line + "\r\n";
  return bytes;
}

// Items 4 to 9 fill the configuration in this order: directory, sweep level, grace days, delete
// word, lock word, log path. The first three must be present and readable but show up in no field.
const Text ExampleFile = Lines({"any text", "any text", "1", "C:\\TRIBBS", "10", "30", "NO", "YES",
                                "C:\\TRIBBS\\SWEEP.LOG"});

void ExpectConfig(const SweepConfig& config, const SweepConfig& expected) {
  EXPECT_EQ(config.BbsDirectory, expected.BbsDirectory);
  EXPECT_EQ(config.MaxSweepLevel, expected.MaxSweepLevel);
  EXPECT_EQ(config.GraceDays, expected.GraceDays);
  EXPECT_EQ(config.DeleteMode, expected.DeleteMode);
  EXPECT_EQ(config.LockMode, expected.LockMode);
  EXPECT_EQ(config.LogPath, expected.LogPath);
}

TEST_F(ConfigFile, NineItemsFallInPlace) {
  struct Row {
    const char* What;
    Text Bytes;
    SweepConfig Expected;
  };
  const SweepConfig example{"C:\\TRIBBS\\", 10, 30, false, true, "C:\\TRIBBS\\SWEEP.LOG"};
  // An extra separator shifts every later item. With the unquoted C:\TRI,BBS the directory is
  // C:\TRI, BBS scans as level 0, 10 becomes the grace days, 30 and NO the mode words and YES the
  // log path. The row with 511 letters puts the CR at offset 511 and the LF at 512.
  for (const Row& row : std::vector<Row>{
           {"the example", ExampleFile, example},
           {"one line", "a,b,1,C:\\TRIBBS,10,30,NO,YES,C:\\TRIBBS\\SWEEP.LOG\r\n", example},
           {"no line end after item 9", ExampleFile.substr(0, ExampleFile.size() - 2), example},
           {"Ctrl-Z after the last line", ExampleFile + "\x1a", example},
           {"later lines ignored", ExampleFile + "more\r\n1E999%\r\n", example},
           {"text after item 9 on its line ignored",
            ExampleFile.substr(0, ExampleFile.size() - 2) + ",more\r\n", example},
           {"CR and LF in separate blocks", Lines({Text(511, 'a'), "b", "1", "C:\\TRIBBS", "10",
                                                   "30", "NO", "YES", "C:\\TRIBBS\\SWEEP.LOG"}),
            example},
           {"comma in unquoted directory",
            Lines({"a", "b", "1", "C:\\TRI,BBS", "10", "30", "NO", "YES", "LOG"}),
            {"C:\\TRI\\", 0, 10, false, false, "YES"}},
           {"comma in quoted directory",
            Lines({"a", "b", "1", "\"C:\\TRI,BBS\"", "10", "30", "NO", "YES", "LOG"}),
            {"C:\\TRI,BBS\\", 10, 30, false, true, "LOG"}},
           {"word after grace days",
            Lines({"a", "b", "1", "C:\\TRIBBS", "10", "30 YES", "NO", "YES", "LOG"}),
            {"C:\\TRIBBS\\", 10, 30, true, false, "YES"}},
           {"empty lines", Lines({"", "", "", "", "", "", "", "", ""}),
            {"\\", 0, 0, false, false, ""}},
           {"eight lines and an empty one",
            Lines({"a", "b", "1", "C:\\TRIBBS", "10", "30", "NO", "YES"}) + "\r\n",
            {"C:\\TRIBBS\\", 10, 30, false, true, ""}},
           {"quoted numbers and fractions",
            Lines({"a", "b", "\"1\"", "D", "\"10\"", "-0.5", "\" YES\"", "x", "no"}),
            {"D\\", 0, -0.5f, false, false, "no"}},
       }) {
    SCOPED_TRACE(row.What);
    SweepConfig config;
    ASSERT_EQ(Read(row.Bytes, config), 0);
    ExpectConfig(config, row.Expected);
    // A complete reading closes its channel itself, unlike the failing ones in the next test.
    EXPECT_FALSE(IsChannelOpen(ConfigChannel));
  }
}

TEST_F(ConfigFile, FailuresOfTheItems) {
  struct Row {
    const char* What;
    Text Bytes;
    int Error;
  };
  // The 20 bytes before the Ctrl-Z are exactly the first two lines, so item 3 meets the end. With
  // LF-only lines the whole file is one item, and item 2 finds nothing left.
  for (const Row& row : std::vector<Row>{
           {"empty file", "", 62},
           {"eight lines", Lines({"a", "b", "1", "C:\\TRIBBS", "10", "30", "NO", "YES"}), 62},
           {"Ctrl-Z in the middle", ExampleFile.substr(0, 20) + "\x1a" + ExampleFile, 62},
           {"LF-only lines", "a\nb\n1\nC:\\TRIBBS\n10\n30\nNO\nYES\nLOG\n", 62},
           {"item 5 too large", Lines({"a", "b", "1", "D", "32768", "30", "NO", "YES", "L"}), 6},
           {"item 5 too small", Lines({"a", "b", "1", "D", "-32769", "30", "NO", "YES", "L"}), 6},
           {"item 6 beyond single", Lines({"a", "b", "1", "D", "1", "1E39", "NO", "YES", "L"}), 6},
           {"item 3 beyond double", Lines({"a", "b", "1D400", "D", "1", "1", "NO", "YES", "L"}), 6},
           {"type mark on item 3", Lines({"a", "b", "1.5%", "D", "1", "1", "NO", "YES", "L"}), 13},
       }) {
    SCOPED_TRACE(row.What);
    SweepConfig config;
    EXPECT_EQ(Read(row.Bytes, config), row.Error);
    // Still open: the failure path closes every channel.
    EXPECT_TRUE(IsChannelOpen(ConfigChannel));
    // The fixture closes channels only when the test ends, so each row must free the channel for
    // the next.
    CloseChannel(ConfigChannel, Here);
  }
}

// A file of k items makes the reading fail at item k + 1. The item text is 1 because it is valid
// as text, number and integer alike, so running out of data is the only failure.
TEST_F(ConfigFile, EachItemFailsAtItsOwnLocation) {
  std::vector<std::string> locations;
  for (int items = 0; items < 9; ++items) {
    Text bytes;
    for (int item = 0; item < items; ++item) bytes += "1\r\n";
    Write(bytes);
    try {
      ReadSweepConfig();
      ADD_FAILURE() << items;
    } catch (const RunFailure& failure) {
      EXPECT_EQ(failure.Number, 62);
      locations.push_back(LocationText(failure.Where));
    }
    CloseChannel(ConfigChannel, Here);
  }
  // std::unique drops only equal neighbours, so the sort is what lets it find a location used by
  // two items.
  std::sort(locations.begin(), locations.end());
  EXPECT_EQ(std::unique(locations.begin(), locations.end()), locations.end());
}

TEST_F(ConfigFile, OpeningAndReadingFailures) {
  SweepConfig config;
  // The scratch directory starts out empty, so this reading finds no file. The same name is then
  // made a directory, which must give a different error.
  EXPECT_EQ(ErrorOf([&] { config = ReadSweepConfig(); }), 53);
  EXPECT_FALSE(IsChannelOpen(ConfigChannel));
  fs::create_directory(ConfigFileName);
  EXPECT_EQ(ErrorOf([&] { config = ReadSweepConfig(); }), 75);
}

}  // namespace
