// The progress screen: a grid of character cells with a colour attribute each, drawn on a
// terminal with ECMA-48 sequences, or written as a plain stream when output is redirected.
#pragma once

#include <cstdint>
#include <vector>

#include "sweep/types.h"

struct ScreenCell {
  char Character = ' ';
  std::uint8_t Attribute = 0x07;
};

enum class ConsoleOutput { Terminal, Stream };

struct ConsoleState {
  int Rows = 25;
  int Columns = 80;
  int CursorRow = 1;
  int CursorColumn = 1;
  int Foreground = 7;
  int Background = 0;
  ConsoleOutput Output = ConsoleOutput::Stream;
  std::vector<ScreenCell> Cells;  // Rows x Columns, row by row
};

extern ConsoleState Console;

// Sets up the console for the run from what standard output is.
void StartConsole();

void ClearScreen();
void SetTextColour(int foreground, int background);
void MoveCursor(int row, int column);
void PrintLine(const Text& text);
void PrintNumberLine(float value);

void ShowBanner(const Text& title, const Text& version, const Text& noticeLine);
void DrawProgressFrame();
void ShowChecked(float checked);
void ShowResults(float deleted, float locked);
