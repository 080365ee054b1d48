// The progress screen: a grid of character cells with a colour attribute each, drawn on a
// terminal with ECMA-48 sequences, or written as a plain stream when output is redirected. The
// screen gathers its own bytes and hands them to the console.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/fatal.h"
#include "sweep/types.h"

inline constexpr int StandardRows = 25;
inline constexpr int StandardColumns = 80;

struct ScreenCell {
  char Character = ' ';
  std::uint8_t Attribute = 0x07;
};

// Terminal: the grid is painted on standard output. Stream: standard output is redirected and
// takes only the texts and their line ends.
enum class ConsoleOutput { Terminal, Stream };

struct ConsoleState {
  int Rows = StandardRows;
  int Columns = StandardColumns;
  int CursorRow = 1;
  int CursorColumn = 1;  // Columns + 1 after a write that ends in the last column
  int Foreground = 7;
  int Background = 0;
  ConsoleOutput Output = ConsoleOutput::Stream;
  // The part of the grid a terminal can show: clears, repaints and items go no further, so that a
  // terminal smaller than the grid neither wraps nor scrolls.
  int ShownRows = StandardRows;
  int ShownColumns = StandardColumns;
  // The length of the count text each of the frame's three value rows shows, so that a
  // shorter one can blank the cells it no longer covers; 0 where none is shown.
  int CountLengths[3] = {};
  std::vector<ScreenCell> Cells;  // Rows x Columns, row by row
};

extern ConsoleState Console;

// Sets up the console for the run from what standard output is, as the run's probe found it;
// writes nothing.
void StartConsole(const ConsoleProbe& probe);
// The same for a given output, grid size and terminal size, with a blank grid in 7 on 0 and the
// cursor at the top left.
void SetUpConsole(ConsoleOutput output, int rows, int columns, int shownRows, int shownColumns);
// The part of the grid a terminal of this size shows; the grid keeps its own size.
void SetShownArea(int terminalRows, int terminalColumns);
// Reads the terminal's size again, so that the final clear stays within a terminal that was
// resized during the run.
void FollowTerminalSize();

// The attribute byte of a cell written in this colour pair.
std::uint8_t AttributeOf(int foreground, int background);
const ScreenCell& CellAt(int row, int column);

void ClearScreen();
void SetTextColour(int foreground, int background);
void MoveCursor(int row, int column);
void PrintLine(const Text& text);
void PrintNumberLine(float value);

void ShowBanner(const Text& title, const Text& version, const Text& noticeLine);
// Hands the gathered screen bytes to standard output now, so that they come before whatever the
// run writes next: the user file's failure report, the run log when standard output is that very
// file, or the bytes that hand the terminal back.
void HandOverScreen();
void DrawProgressFrame();
void ShowChecked(float checked);
void ShowResults(float deleted, float locked);
