// A terminal's hand-overs through standard output: many items between two hand-overs cost only
// the cells they wrote, and the bytes, played on a grid of cells, give the screen's grid.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/host_console.h"
#include "sweep/screen.h"
#include "tests/support.h"

namespace {

// The text palette numbers its colours blue first, ECMA-48 red first; the swap is its own inverse.
constexpr int PaletteColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Plays the bytes the screen sends: cursor positions, colours and characters.
std::vector<ScreenCell> Played(const std::string& bytes) {
  std::vector<ScreenCell> cells(StandardRows * StandardColumns);
  int row = 1, column = 1;
  int attribute = 0x07;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] != '\x1b') {
      cells[static_cast<std::size_t>((row - 1) * StandardColumns + column - 1)] = {
          bytes[at], static_cast<std::uint8_t>(attribute)};
      ++column;
      continue;
    }
    std::size_t end = bytes.find_first_of("Hmhl", at);
    std::vector<int> numbers{0};
    for (std::size_t in = at + 2; in < end; ++in) {
      if (bytes[in] == ';')
        numbers.push_back(0);
      else if (bytes[in] >= '0' && bytes[in] <= '9')
        numbers.back() = numbers.back() * 10 + (bytes[in] - '0');
    }
    if (bytes[end] == 'H') {
      row = numbers[0];
      column = numbers[1];
    } else if (bytes[end] == 'm') {
      for (int number : numbers) {
        if (number == 0) attribute = 0x07;
        if (number == 5) attribute |= 0x80;
        if (number >= 30 && number <= 37)
          attribute = (attribute & 0xF0) | PaletteColour[number - 30];
        if (number >= 90 && number <= 97)
          attribute = (attribute & 0xF0) | (8 + PaletteColour[number - 90]);
        if (number >= 40 && number <= 47)
          attribute = (attribute & 0x8F) | PaletteColour[number - 40] << 4;
      }
    }
    at = end;
  }
  return cells;
}

void ExpectGridShown(const std::string& bytes) {
  std::vector<ScreenCell> played = Played(bytes);
  for (int row = 1; row <= StandardRows; ++row) {
    for (int column = 1; column <= StandardColumns; ++column) {
      const ScreenCell& shown = played[static_cast<std::size_t>((row - 1) * StandardColumns +
                                                                column - 1)];
      ASSERT_EQ(shown.Character, CellAt(row, column).Character) << row << "," << column;
      ASSERT_EQ(shown.Attribute, CellAt(row, column).Attribute) << row << "," << column;
    }
  }
}

class TerminalHandOver : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    // The console painted as on a terminal of the standard size.
    SetUpConsole(ConsoleOutput::Terminal, StandardRows, StandardColumns, StandardRows,
                 StandardColumns);
    std::fflush(stdout);
    SavedOutput = ::dup(STDOUT_FILENO);
    int file = ::open((Root / "screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
  }
  void TearDown() override {
    ::dup2(SavedOutput, STDOUT_FILENO);
    ::close(SavedOutput);
    SetConsoleRestoreText({});
    SetUpConsole(ConsoleOutput::Stream, StandardRows, StandardColumns, StandardRows,
                 StandardColumns);
    ScratchDirectoryTest::TearDown();
  }
  std::string Sent() { return ReadBytes(Root / "screen"); }
  int SavedOutput = -1;
};

TEST_F(TerminalHandOver, ManyItemsCostOnlyTheirCellsAndTheScreenIsTheGrid) {
  constexpr int Records = 20000;
  ShowBanner("Title ", "1.0", "Notice");
  DrawProgressFrame();
  for (int record = 1; record <= Records; ++record) {
    ShowChecked(static_cast<float>(record));
    ShowResults(static_cast<float>(record), static_cast<float>(record));
    if (record == Records / 2) {
      HandOverScreen();
      ExpectGridShown(Sent());
    }
  }
  HandOverScreen();
  ExpectGridShown(Sent());
  // Each item alone would take some thirty bytes; the hand-overs come at most 30 a second.
  EXPECT_LT(Sent().size(), static_cast<std::size_t>(Records) * 3);
}

}  // namespace
