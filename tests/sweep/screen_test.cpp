// The console's grid rules, the bytes a terminal and a redirected stream receive, and the exact
// screen the four operations leave behind.
#include "sweep/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/host_console.h"
#include "runtime/errors.h"
#include "runtime/number_text.h"
#include "tests/support.h"

namespace {

// The text is 56 characters long, the run length that the banner test expects for row 2.
const std::string NoticeText = "Expired-user sweep for TriBBS user files, run unattended";

// resize also cuts, so a text longer than the row would lose its end here instead of failing by
// length.
std::string Padded(std::string text, int columns = StandardColumns) {
  text.resize(static_cast<std::size_t>(columns), ' ');
  return text;
}

// The width comes from the console and not from the standard size, so the 40-column tests get 40
// characters.
std::string RowText(int row) {
  std::string text;
  for (int column = 1; column <= Console.Columns; ++column) text += CellAt(row, column).Character;
  return text;
}

// One attribute byte per cell as two hex digits, so a mismatch shows where it is.
std::string RowAttributes(int row) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string text;
  for (int column = 1; column <= Console.Columns; ++column) {
    std::uint8_t attribute = CellAt(row, column).Attribute;
    text += Hex[attribute >> 4];
    text += Hex[attribute & 0x0F];
  }
  return text;
}

// Attributes for runs of cells: {count, attribute}, the rest of the row in 07.
std::string Attributes(std::initializer_list<std::pair<int, std::uint8_t>> runs,
                       int columns = StandardColumns) {
  // For example, {{4, 0x12}} gives "12" four times and then "07" for the other 76 columns. Runs
  // that add up to more than the row make a longer string, which then fails to match.
  static const char Hex[] = "0123456789ABCDEF";
  std::string text;
  int used = 0;
  for (auto [count, attribute] : runs) {
    for (int cell = 0; cell < count; ++cell) {
      text += Hex[attribute >> 4];
      text += Hex[attribute & 0x0F];
    }
    used += count;
  }
  for (; used < columns; ++used) text += "07";
  return text;
}

// The screen's bytes as standard output receives them; a terminal is handed each item on its own.
class ScreenTest : public ::testing::Test {
 protected:
  // The terminal is taken to show the whole grid; tests of a smaller terminal call SetUpConsole
  // themselves.
  void UseConsole(ConsoleOutput output, int rows = StandardRows, int columns = StandardColumns) {
    SetUpConsole(output, rows, columns, rows, columns);
  }
  void SetUp() override { UseConsole(ConsoleOutput::Stream); }
  // A terminal's clear leaves the text that hands the terminal back; no later test gets it.
  void TearDown() override { SetConsoleRestoreText({}); }
  // What standard output has received, once the screen has handed over what it gathered.
  const std::string& Sent() {
    // The screen gathers its bytes, so they must be handed over before the capture is complete.
    // The capture keeps growing until Forget empties it, and a second call returns the earlier
    // bytes as well.
    HandOverScreen();
    return CapturedOutput::Bytes;
  }
  void Forget() {
    // Handing over first matters: bytes still waiting in the screen would otherwise turn up in the
    // next comparison.
    HandOverScreen();
    CapturedOutput::Bytes.clear();
  }
  CapturedOutput Output{true};
};

TEST_F(ScreenTest, AttributeByteHoldsBackgroundModEightForegroundAndBlink) {
  struct Case {
    int foreground, background;
    std::uint8_t attribute;
  };
  // The background's low three bits go to bits 4 to 6, the foreground's low four to bits 0 to 3,
  // and a foreground of 16 or more sets bit 7. For 20 on 1 that is 0x80 + 0x10 + 0x04 = 0x94, and
  // background 8 wraps to 0.
  for (Case c : {Case{7, 0, 0x07}, Case{15, 0, 0x0F}, Case{0, 7, 0x70}, Case{0, 8, 0x00},
                 Case{12, 9, 0x1C}, Case{16, 0, 0x80}, Case{20, 1, 0x94}, Case{31, 15, 0xFF}})
    EXPECT_EQ(AttributeOf(c.foreground, c.background), c.attribute)
        << c.foreground << " on " << c.background;
}

TEST_F(ScreenTest, ClearBlanksEveryCellInTheCurrentPairAndHomesTheCursor) {
  for (int rows : {25, 43, 50}) {
    UseConsole(ConsoleOutput::Stream, rows);
    // Something is printed at the last row and column first, so that the clear has a cell to blank
    // even outside the scrolling window.
    MoveCursor(rows, 80);
    PrintLine("x");
    // The pair is set after the print and before the clear, and 14 on 1 gives the 0x1E expected in
    // every cell.
    SetTextColour(14, 1);
    ClearScreen();
    for (int row = 1; row <= rows; ++row) {
      EXPECT_EQ(RowText(row), Padded(""));
      EXPECT_EQ(RowAttributes(row), Attributes({{80, 0x1E}}));
    }
    EXPECT_EQ(Console.CursorRow, 1);
    EXPECT_EQ(Console.CursorColumn, 1);
  }
}

TEST_F(ScreenTest, RangeChecksGiveIllegalFunctionCall) {
  // The two lambdas read these variables when ErrorOf runs them, so each case stores its values
  // before the call.
  static int row, column, foreground, background;
  struct Case {
    int first, second;
    bool legal;
  };
  auto move = [] { MoveCursor(row, column); };
  auto colour = [] { SetTextColour(foreground, background); };
  for (Case c : {Case{0, 1, false}, Case{26, 1, false}, Case{1, 0, false}, Case{1, 81, false},
                 Case{-1, 1, false}, Case{25, 80, true}, Case{1, 1, true}}) {
    row = c.first;
    column = c.second;
    EXPECT_EQ(ErrorOf(move), c.legal ? 0 : ErrIllegalFunctionCall) << row << "," << column;
  }
  for (Case c : {Case{32, 0, false}, Case{0, 16, false}, Case{-1, 0, false}, Case{0, -1, false},
                 Case{31, 15, true}, Case{0, 0, true}}) {
    foreground = c.first;
    background = c.second;
    EXPECT_EQ(ErrorOf(colour), c.legal ? 0 : ErrIllegalFunctionCall)
        << foreground << " on " << background;
  }
  // The limits follow the grid in use: row 50 is legal here although 26 was refused above, and
  // column 41 is refused although 80 was legal.
  UseConsole(ConsoleOutput::Stream, 50, 40);
  row = 50;
  column = 41;
  EXPECT_EQ(ErrorOf(move), ErrIllegalFunctionCall);
  column = 40;
  EXPECT_EQ(ErrorOf(move), 0);
}

TEST_F(ScreenTest, AnItemThatDoesNotFitStartsOnTheNextRow) {
  // From column 75 just six cells are left for ten characters, so the item moves down whole. The
  // stream gets a line end in front of it to match.
  MoveCursor(5, 75);
  PrintLine("abcdefghij");
  EXPECT_EQ(RowText(5), Padded(""));
  EXPECT_EQ(RowText(6), Padded("abcdefghij"));
  EXPECT_EQ(Console.CursorRow, 7);
  EXPECT_EQ(Sent(), "\r\nabcdefghij\r\n");
}

TEST_F(ScreenTest, AnItemThatJustFitsEndsInTheLastColumnWithOneLineEnd) {
  // Columns 76 to 80 hold the five characters exactly. Filling the last column must not cause a
  // line end of its own, or a blank row would follow the item.
  MoveCursor(5, 76);
  PrintLine("vwxyz");
  EXPECT_EQ(RowText(5), Padded(std::string(75, ' ') + "vwxyz"));
  EXPECT_EQ(Console.CursorRow, 6);
  EXPECT_EQ(Console.CursorColumn, 1);
  EXPECT_EQ(Sent(), "vwxyz\r\n");
}

TEST_F(ScreenTest, AnItemLongerThanARowContinuesAtColumnOne) {
  std::string item;
  // The letters repeat every 26 characters, so a piece cut or continued at the wrong place shows
  // up as a different text.
  for (int at = 0; at < 85; ++at) item += static_cast<char>('a' + at % 26);
  // Starting at column 1 there is no better row to move to, so the 85 characters split into 80 and
  // 5 with a line end between them.
  MoveCursor(3, 1);
  PrintLine(item);
  EXPECT_EQ(RowText(3), item.substr(0, 80));
  EXPECT_EQ(RowText(4), Padded(item.substr(80)));
  EXPECT_EQ(Console.CursorRow, 5);
  EXPECT_EQ(Sent(), item.substr(0, 80) + "\r\n" + item.substr(80) + "\r\n");
}

TEST_F(ScreenTest, LineEndOnTheWindowsBottomRowScrollsTheWindowOnly) {
  // Rows 1 to 24 form the scrolling window. The line end on row 24 moves "row 24" up to row 23,
  // and the one on row 25 moves it to row 22 and sets the cursor to row 24.
  for (int row = 1; row <= 25; ++row) {
    MoveCursor(row, 1);
    PrintLine("row " + std::to_string(row));
  }
  // The line ends from rows 24 and 25 both scrolled the window, and row 25 stayed put.
  EXPECT_EQ(RowText(1), Padded("row 3"));
  EXPECT_EQ(RowText(22), Padded("row 24"));
  EXPECT_EQ(RowText(23), Padded(""));
  EXPECT_EQ(RowText(24), Padded(""));
  EXPECT_EQ(RowText(25), Padded("row 25"));
  EXPECT_EQ(Console.CursorRow, 24);

  SetTextColour(2, 1);
  MoveCursor(24, 1);
  PrintLine("last");
  EXPECT_EQ(RowText(23), Padded("last"));
  // The text's four cells carry the new pair 0x12 and the rest of the row keeps the old one; the
  // row that scrolling brings in is filled entirely with the new pair.
  EXPECT_EQ(RowAttributes(23), Attributes({{4, 0x12}}));
  EXPECT_EQ(RowText(24), Padded(""));
  EXPECT_EQ(RowAttributes(24), Attributes({{80, 0x12}}));
  EXPECT_EQ(RowText(25), Padded("row 25"));
  EXPECT_EQ(Console.CursorRow, 24);
  EXPECT_EQ(Console.CursorColumn, 1);
}

// Clearing, colours and cursor moves change the grid but send nothing to a stream. The number has
// a blank for its sign and another after it, hence " 0 ".
TEST_F(ScreenTest, StreamTakesTextsAndLineEndsOnly) {
  ClearScreen();
  SetTextColour(14, 0);
  MoveCursor(10, 12);
  PrintLine("abc");
  PrintNumberLine(0);
  EXPECT_EQ(Sent(), "abc\r\n 0 \r\n");
}

TEST_F(ScreenTest, TerminalItemIsPositionColourTextThenTheParkedCursor) {
  UseConsole(ConsoleOutput::Terminal);
  struct Case {
    int foreground, background;
    const char* colour;
  };
  // Palette and terminal count colours in a different bit order, red and blue swapped. Foreground
  // 14 is bright 6, which becomes 3 and so 93; 1 on 4 becomes 34 and 41. Foreground 20 is 4 with
  // blink, giving 5 and 31, and background 9 wraps to 1, giving 44.
  for (Case c : {Case{14, 0, "\x1b[0;93;40m"}, Case{1, 4, "\x1b[0;34;41m"},
                 Case{6, 3, "\x1b[0;33;46m"}, Case{8, 0, "\x1b[0;90;40m"},
                 Case{12, 9, "\x1b[0;91;44m"}, Case{20, 7, "\x1b[0;5;31;47m"}}) {
    // Each case compares the whole capture, so what the previous case sent must go first.
    Forget();
    SetTextColour(c.foreground, c.background);
    MoveCursor(10, 12);
    PrintLine("Checking");
    EXPECT_EQ(Sent(), std::string("\x1b[10;12H") + c.colour + "Checking\x1b[11;1H")
        << c.foreground << " on " << c.background;
  }
}

TEST_F(ScreenTest, TerminalClearPaintsEveryCellWithBlanks) {
  UseConsole(ConsoleOutput::Terminal, 25, 40);
  SetTextColour(15, 0);
  ClearScreen();
  // The clear is written as one colour followed by positioned rows of blanks, with no erase
  // sequence, and then the cursor goes home.
  std::string expected = "\x1b[0;97;40m";
  for (int row = 1; row <= 25; ++row)
    expected += "\x1b[" + std::to_string(row) + ";1H" + std::string(40, ' ');
  expected += "\x1b[1;1H";
  EXPECT_EQ(Sent(), expected);
}

TEST_F(ScreenTest, TerminalClearPaintsOnlyWhatASmallerTerminalShows) {
  // The grid stays 25 by 80 but the terminal shows 20 by 60, so the rows and columns beyond that
  // are not sent.
  SetUpConsole(ConsoleOutput::Terminal, 25, 80, 20, 60);
  ClearScreen();
  std::string expected = "\x1b[0;37;40m";
  for (int row = 1; row <= 20; ++row)
    expected += "\x1b[" + std::to_string(row) + ";1H" + std::string(60, ' ');
  expected += "\x1b[1;1H";
  EXPECT_EQ(Sent(), expected);
}

TEST_F(ScreenTest, TerminalItemIsCutToWhatTheTerminalShows) {
  std::string item;
  for (int at = 0; at < 85; ++at) item += static_cast<char>('a' + at % 26);
  const std::string colour = "\x1b[0;37;40m";
  struct Case {
    int ShownRows, ShownColumns, Row;
    std::string Expected;
  };
  // The grid keeps all 85 characters on rows 3 and 4; the terminal gets only its own cells,
  // with the position sent again where the item comes back into view.
  const Case cases[] = {
      {25, 39, 3, "\x1b[3;1H" + colour + item.substr(0, 39) + "\x1b[4;1H" + item.substr(80) +
                      "\x1b[5;1H"},
      {4, 80, 3, "\x1b[3;1H" + colour + item.substr(0, 80) + "\x1b[4;1H" + item.substr(80) +
                     "\x1b[4;1H"},
      {3, 80, 3, "\x1b[3;1H" + colour + item.substr(0, 80) + "\x1b[3;1H"},
      {11, 80, 12, "\x1b[11;1H"},  // nothing of the item is shown: only the parked cursor
      {5, 20, 10, "\x1b[5;1H"},
  };
  for (const Case& c : cases) {
    SetUpConsole(ConsoleOutput::Terminal, 25, 80, c.ShownRows, c.ShownColumns);
      Forget();
    MoveCursor(c.Row, 1);
    PrintLine(item);
    EXPECT_EQ(Sent(), c.Expected) << c.ShownRows << " x " << c.ShownColumns;
    // The grid holds the full item in every case, whatever part the terminal could show.
    EXPECT_EQ(RowText(c.Row), item.substr(0, 80));
    EXPECT_EQ(RowText(c.Row + 1), Padded(item.substr(80)));
  }
}

TEST_F(ScreenTest, ShownAreaFollowsTheTerminalWithinTheGrid) {
  SetUpConsole(ConsoleOutput::Terminal, 25, 80, 25, 80);
  // Each pair is the terminal's size and the area expected from it: the smaller of terminal and
  // grid, with at least one row and one column. So 50 by 132 becomes 25 by 80, and 0 by 0 becomes
  // 1 by 1.
  const std::pair<std::pair<int, int>, std::pair<int, int>> cases[] = {
      {{25, 40}, {25, 40}}, {{11, 80}, {11, 80}}, {{50, 132}, {25, 80}}, {{0, 0}, {1, 1}}};
  for (const auto& [terminal, shown] : cases) {
    SetShownArea(terminal.first, terminal.second);
    EXPECT_EQ(std::make_pair(Console.ShownRows, Console.ShownColumns), shown);
    EXPECT_EQ(std::make_pair(Console.Rows, Console.Columns), std::make_pair(25, 80));
  }
  // The narrower area must also govern later output, so the clear now paints 40 columns of the
  // 80-column grid.
  SetShownArea(25, 40);
  Forget();
  ClearScreen();
  std::string expected = "\x1b[0;37;40m";
  for (int row = 1; row <= 25; ++row)
    expected += "\x1b[" + std::to_string(row) + ";1H" + std::string(40, ' ');
  expected += "\x1b[1;1H";
  EXPECT_EQ(Sent(), expected);
}

TEST_F(ScreenTest, TerminalScrollRepaintsTheGrid) {
  UseConsole(ConsoleOutput::Terminal, 25, 40);
  // Row 24 is the bottom of the window, so the line end after the text scrolls it to row 23.
  MoveCursor(24, 1);
  PrintLine("bottom");
  std::string expected;
  // The text is not sent for row 24 first: the repaint of all 25 rows already has it in its new
  // place. Row 25 is included although it did not move, and the colour and cursor are sent again
  // at the end.
  for (int row = 1; row <= 25; ++row) {
    expected += "\x1b[" + std::to_string(row) + ";1H\x1b[0;37;40m";
    expected += Padded(row == 23 ? "bottom" : "", 40);
  }
  expected += "\x1b[0;37;40m\x1b[24;1H";
  EXPECT_EQ(Sent(), expected);
}

TEST_F(ScreenTest, BannerAndFrame) {
  ShowBanner("Quellmark for TriBBS ", " v1.00", NoticeText);
  EXPECT_EQ(RowText(1), Padded("Quellmark for TriBBS  v1.00"));
  EXPECT_EQ(RowAttributes(1), Attributes({{27, 0x0F}}));
  EXPECT_EQ(RowText(2), Padded(NoticeText));
  EXPECT_EQ(RowAttributes(2), Attributes({{56, 0x0D}}));
  EXPECT_EQ(Console.CursorRow, 3);
  EXPECT_EQ(Console.CursorColumn, 1);
  EXPECT_EQ(Console.Foreground, 13);

  DrawProgressFrame();
  EXPECT_EQ(RowText(10), Padded("           Checking Record Number  : 0 "));
  // The first label is printed from column 12, so the 11 blanks before it keep 07. The labels
  // below carry their blanks in the text, which is why their colour runs over all 36 cells.
  EXPECT_EQ(RowAttributes(10), Attributes({{11, 0x07}, {25, 0x0E}, {3, 0x0F}}));
  EXPECT_EQ(RowText(11), Padded("           Expired Users Deleted   : 0 "));
  EXPECT_EQ(RowAttributes(11), Attributes({{36, 0x0B}, {3, 0x0F}}));
  EXPECT_EQ(RowText(12), Padded("           Expired Users Locked Out: 0 "));
  EXPECT_EQ(RowAttributes(12), Attributes({{36, 0x0C}, {3, 0x0F}}));
  for (int row : {3, 9, 13, 25}) {
    EXPECT_EQ(RowText(row), Padded(""));
    EXPECT_EQ(RowAttributes(row), Attributes({}));
  }
  EXPECT_EQ(Console.CursorRow, 13);
  EXPECT_EQ(Console.Foreground, 15);
  // A stream receives the items in the order they are printed: the three labels come first and the
  // three values after them on lines of their own. The first label has no leading blanks here,
  // since a cursor move sends nothing.
  EXPECT_EQ(Sent(), "Quellmark for TriBBS  v1.00\r\n" + NoticeText +
                       "\r\nChecking Record Number  :\r\n"
                       "           Expired Users Deleted   :\r\n"
                       "           Expired Users Locked Out:\r\n"
                       " 0 \r\n 0 \r\n 0 \r\n");
}

TEST_F(ScreenTest, RefreshedValuesCoverTheOldOnesInBrightWhite) {
  ShowBanner("Quellmark for TriBBS ", " v1.00", NoticeText);
  DrawProgressFrame();
  Forget();
  ShowResults(9, 9);
  ShowChecked(100);
  // A refresh of the checked count leaves the cursor on row 11, while ShowResults ends on row 13,
  // so the order of the two calls decides where later text begins.
  EXPECT_EQ(Console.CursorRow, 11);
  // Longer values take over cells that were blank before: 1200 with its two blanks covers six
  // cells, all in 0x0F.
  ShowResults(10, 1200);
  EXPECT_EQ(RowText(10), Padded("           Checking Record Number  : 100 "));
  EXPECT_EQ(RowAttributes(10), Attributes({{11, 0x07}, {25, 0x0E}, {5, 0x0F}}));
  EXPECT_EQ(RowText(11), Padded("           Expired Users Deleted   : 10 "));
  EXPECT_EQ(RowAttributes(11), Attributes({{36, 0x0B}, {4, 0x0F}}));
  EXPECT_EQ(RowText(12), Padded("           Expired Users Locked Out: 1200 "));
  EXPECT_EQ(RowAttributes(12), Attributes({{36, 0x0C}, {6, 0x0F}}));
  EXPECT_EQ(Console.CursorRow, 13);
  EXPECT_EQ(Console.CursorColumn, 1);
  EXPECT_EQ(Console.Foreground, 15);
  EXPECT_EQ(Sent(), " 9 \r\n 9 \r\n 100 \r\n 10 \r\n 1200 \r\n");
}

// The terminal's cursor stands where the console's is, so that the failure report after a
// refresh of the records checked begins on row 12.
TEST_F(ScreenTest, TerminalCursorStandsWhereTheConsolesIs) {
  UseConsole(ConsoleOutput::Terminal);
  ShowBanner("Quellmark for TriBBS ", " v1.00", NoticeText);
  // The banner ends on row 3, and the bytes must end with that position even though no text
  // follows it.
  EXPECT_TRUE(Sent().ends_with("\x1b[3;1H"));
  DrawProgressFrame();
  Forget();
  ShowChecked(100);
  EXPECT_EQ(Sent(), "\x1b[10;37H\x1b[0;97;40m 100 \x1b[11;1H");
  Forget();
  ShowResults(1, 0);
  // The two results are separate items, so the cursor is parked at row 12 after the first and then
  // moved to column 37 for the second.
  EXPECT_EQ(Sent(),
            "\x1b[11;37H\x1b[0;97;40m 1 \x1b[12;1H"
            "\x1b[12;37H\x1b[0;97;40m 0 \x1b[13;1H");
  Forget();
  ClearScreen();
  EXPECT_TRUE(Sent().ends_with("\x1b[1;1H"));
}

// (the count before, the count after, the row's text after, the bytes of a terminal): a shorter
// text blanks the cells the longer one covered beyond it; the stream takes the count alone.
TEST_F(ScreenTest, AShorterCountBlanksTheCellsItNoLongerCovers) {
  struct Case {
    float before, after;
    const char* row;
    const char* terminal;
  };
  for (Case c : {Case{9999900, 10000000, "           Checking Record Number  : 1E+07 ",
                      "\x1b[10;37H\x1b[0;97;40m 1E+07   \x1b[11;1H"},
                 Case{9999999, 12345678, "           Checking Record Number  : 1.234568E+07 ",
                      "\x1b[10;37H\x1b[0;97;40m 1.234568E+07 \x1b[11;1H"},
                 Case{12345678, 20000000, "           Checking Record Number  : 2E+07 ",
                      "\x1b[10;37H\x1b[0;97;40m 2E+07        \x1b[11;1H"}}) {
    for (ConsoleOutput output : {ConsoleOutput::Stream, ConsoleOutput::Terminal}) {
      UseConsole(output);
      DrawProgressFrame();
      ShowChecked(c.before);
      Forget();
      ShowChecked(c.after);
      EXPECT_EQ(RowText(10), Padded(c.row)) << c.after;
      // Every cell either text covered keeps the values' pair.
      int valueCells = static_cast<int>(
          std::max(NumberText(c.before).size(), NumberText(c.after).size()) + 1);
      EXPECT_EQ(RowAttributes(10), Attributes({{11, 0x07}, {25, 0x0E}, {valueCells, 0x0F}}))
          << c.after;
      std::string stream = std::string(c.row).substr(36) + "\r\n";
      EXPECT_EQ(Sent(), output == ConsoleOutput::Stream ? stream : std::string(c.terminal))
          << c.after;
    }
  }
}

// On a 40-column screen a count too long for the rest of its row goes on to the next row by the
// console's rules and the cells its row showed stay as they were, unblanked: " 0 " stands on
// row 10 beside the 100 written over the blanks that open row 11.
TEST_F(ScreenTest, OnFortyColumnsACountOnTheNextRowLeavesTheOldCells) {
  for (ConsoleOutput output : {ConsoleOutput::Stream, ConsoleOutput::Terminal}) {
    UseConsole(output, StandardRows, 40);
    ShowBanner("Quellmark for TriBBS ", " v1.00", NoticeText);
    DrawProgressFrame();
    ShowChecked(100);
    EXPECT_EQ(RowText(10), Padded("           Checking Record Number  : 0 ", 40));
    EXPECT_EQ(RowAttributes(10), Attributes({{11, 0x07}, {25, 0x0E}, {3, 0x0F}}, 40));
    EXPECT_EQ(RowText(11), Padded(" 100       Expired Users Deleted   : 0 ", 40));
    ShowResults(10, 100);
    EXPECT_EQ(RowText(11), Padded(" 100       Expired Users Deleted   : 10 ", 40));
    EXPECT_EQ(RowText(12), Padded("           Expired Users Locked Out: 0 ", 40));
    EXPECT_EQ(RowText(13), Padded(" 100 ", 40));
    ShowChecked(200);
    EXPECT_EQ(RowText(10), Padded("           Checking Record Number  : 0 ", 40));
    EXPECT_EQ(RowText(11), Padded(" 200       Expired Users Deleted   : 10 ", 40));
  }
}

}  // namespace
