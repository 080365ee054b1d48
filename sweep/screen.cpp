// The progress screen: the console's cell grid with its rules for clears, items, line ends and
// the text window's scroll, the ECMA-48 bytes that paint it on a terminal, and the screen's
// four operations with their fixed rows, columns, colours and texts.
#include "sweep/screen.h"

#include <algorithm>
#include <string_view>

#include "host/host_console.h"
#include "runtime/errors.h"
#include "runtime/number_text.h"

ConsoleState Console;

namespace {

constexpr Location SetTextColourLocation{0x1600, 0x0010};
constexpr Location MoveCursorLocation{0x1600, 0x0020};

constexpr int HighestForeground = 31;
constexpr int HighestBackground = 15;
constexpr int FirstBlinkingForeground = 16;
constexpr std::uint8_t BlinkBit = 0x80;

constexpr int CheckedRow = 10;
constexpr int DeletedRow = 11;
constexpr int LockedRow = 12;
constexpr int LabelColumn = 12;
constexpr int ValueColumn = 37;

constexpr int BannerColour = 15;
constexpr int NoticeColour = 13;
constexpr int CheckedLabelColour = 14;
constexpr int DeletedLabelColour = 11;
constexpr int LockedLabelColour = 12;
constexpr int ValueColour = 15;

// ECMA-48 numbers its eight colours red first where the text palette has blue first.
constexpr int EcmaColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int EcmaForeground = 30;
constexpr int EcmaBrightForeground = 90;
constexpr int EcmaBackground = 40;
constexpr int EcmaBlink = 5;

// Hands the terminal back with its own attributes and a visible cursor.
constexpr const char* TerminalRestoreText = "\x1b[0m\x1b[?25h";

// The bytes gathered for standard output: a stream's items as they are written, a terminal's
// changes at each hand-over. A stream's are handed over once this many have gathered. The
// buffer is made with the console, so that the sweep's items ask for no memory.
constexpr std::size_t ScreenGatherLimit = 64 * 1024;
constexpr std::size_t ScreenBufferSize = 2 * ScreenGatherLimit;
std::string PendingBytes;

// A terminal is sent, at each hand-over, the current state of the cells written since the last
// one, so that the sweep's many items cost the terminal only what it can show.
struct TerminalChanges {
  std::vector<std::uint8_t> Written;  // Rows x Columns, 1 for a cell written since
  bool Any = false;                   // an item since the last hand-over
  bool Cleared = false;               // a clear since: its colour goes first
  std::uint8_t ClearAttribute = 0;
  bool WindowScrolled = false;        // every row moved: the grid is painted whole
};
TerminalChanges Changes;

std::size_t CellIndex(int row, int column) {
  return static_cast<std::size_t>((row - 1) * Console.Columns + (column - 1));
}

ScreenCell& Cell(int row, int column) { return Console.Cells[CellIndex(row, column)]; }

std::uint8_t CurrentAttribute() { return AttributeOf(Console.Foreground, Console.Background); }

void BlankRow(int row, std::uint8_t attribute) {
  for (int column = 1; column <= Console.Columns; ++column) Cell(row, column) = {' ', attribute};
}

void AppendNumber(std::string& bytes, int number) { bytes += std::to_string(number); }

void AppendCursorPosition(std::string& bytes, int row, int column) {
  bytes += "\x1b[";
  AppendNumber(bytes, row);
  bytes += ';';
  AppendNumber(bytes, column);
  bytes += 'H';
}

void AppendColour(std::string& bytes, std::uint8_t attribute) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  bytes += "\x1b[0;";
  if (attribute & BlinkBit) {
    AppendNumber(bytes, EcmaBlink);
    bytes += ';';
  }
  AppendNumber(bytes, (foreground < 8 ? EcmaForeground : EcmaBrightForeground) +
                          EcmaColour[foreground % 8]);
  bytes += ';';
  AppendNumber(bytes, EcmaBackground + EcmaColour[background]);
  bytes += 'm';
}

// The whole grid, row by row, changing colour only where the attribute changes.
void AppendWholeScreen(std::string& bytes) {
  for (int row = 1; row <= Console.ShownRows; ++row) {
    AppendCursorPosition(bytes, row, 1);
    int shownAttribute = -1;
    for (int column = 1; column <= Console.ShownColumns; ++column) {
      const ScreenCell& cell = Cell(row, column);
      if (cell.Attribute != shownAttribute) {
        AppendColour(bytes, cell.Attribute);
        shownAttribute = cell.Attribute;
      }
      bytes += cell.Character;
    }
  }
  AppendColour(bytes, CurrentAttribute());
}

// The terminal's cursor goes where the grid's is, within what the terminal shows: whatever is
// written next (the failure report) stands where the console's rules put it.
void AppendParkedCursor(std::string& bytes) {
  AppendCursorPosition(bytes, std::min(Console.CursorRow, Console.ShownRows),
                       std::min(Console.CursorColumn, Console.ShownColumns));
}

void MarkWritten(int row, int column) { Changes.Written[CellIndex(row, column)] = 1; }

bool IsWritten(int row, int column) { return Changes.Written[CellIndex(row, column)]; }

// Runs of written cells within what the terminal shows, each after its position, with the
// colour sent again only where it changes; then the cursor is parked.
void AppendTerminalChanges(std::string& bytes) {
  if (Console.Output != ConsoleOutput::Terminal || !Changes.Any) return;
  if (Changes.WindowScrolled) {
    AppendWholeScreen(bytes);
  } else {
    int sentAttribute = -1;
    if (Changes.Cleared) {
      AppendColour(bytes, Changes.ClearAttribute);
      sentAttribute = Changes.ClearAttribute;
    }
    for (int row = 1; row <= Console.ShownRows; ++row) {
      bool terminalCursorHere = false;
      for (int column = 1; column <= Console.ShownColumns; ++column) {
        if (!IsWritten(row, column)) {
          terminalCursorHere = false;
          continue;
        }
        if (!terminalCursorHere) AppendCursorPosition(bytes, row, column);
        terminalCursorHere = true;
        const ScreenCell& cell = Cell(row, column);
        if (cell.Attribute != sentAttribute) {
          AppendColour(bytes, cell.Attribute);
          sentAttribute = cell.Attribute;
        }
        bytes += cell.Character;
      }
    }
  }
  AppendParkedCursor(bytes);
  std::fill(Changes.Written.begin(), Changes.Written.end(), 0);
  Changes.Any = Changes.Cleared = Changes.WindowScrolled = false;
}

void ScrollTextWindow() {
  int windowBottom = Console.Rows - 1;
  auto rowStart = [](int row) {
    return Console.Cells.begin() + static_cast<std::ptrdiff_t>((row - 1) * Console.Columns);
  };
  std::copy(rowStart(2), rowStart(windowBottom + 1), rowStart(1));
  BlankRow(windowBottom, CurrentAttribute());
  Changes.WindowScrolled = true;
}

void EndLine() {
  int windowBottom = Console.Rows - 1;
  if (Console.CursorRow >= windowBottom) {
    ScrollTextWindow();
    Console.CursorRow = windowBottom;
  } else {
    ++Console.CursorRow;
  }
  Console.CursorColumn = 1;
  if (Console.Output == ConsoleOutput::Stream) PendingBytes.append("\r\n", 2);
}

// A terminal is handed its changes when it is due them, and at the hand-overs the run asks for.
void FinishItem() {
  if (Console.Output == ConsoleOutput::Stream) {
    if (PendingBytes.size() >= ScreenGatherLimit) HandOverScreen();
    return;
  }
  Changes.Any = true;
  if (ConsoleHandOverIsDue()) HandOverScreen();
}

// A terminal is sent only the cells it shows (a character beyond its last column would wrap,
// one below its last row would scroll it); the hand-over leaves out every cell not shown.
void WriteItem(std::string_view item) {
  bool terminal = Console.Output == ConsoleOutput::Terminal;
  int cellsLeft = Console.Columns - Console.CursorColumn + 1;
  std::uint8_t attribute = CurrentAttribute();
  // An item that fits in the rest of its row, as every count does, takes its cells in one go.
  if (static_cast<int>(item.size()) <= cellsLeft) {
    std::size_t first = CellIndex(Console.CursorRow, Console.CursorColumn);
    ScreenCell* cells = Console.Cells.data() + first;
    for (char character : item) *cells++ = {character, attribute};
    if (terminal) {
      std::fill_n(Changes.Written.data() + first, item.size(), 1);
    } else {
      PendingBytes.append(item.data(), item.size());
    }
    Console.CursorColumn += static_cast<int>(item.size());
    return;
  }
  if (Console.CursorColumn != 1) EndLine();
  for (char character : item) {
    if (Console.CursorColumn > Console.Columns) EndLine();
    Cell(Console.CursorRow, Console.CursorColumn) = {character, attribute};
    if (terminal) {
      MarkWritten(Console.CursorRow, Console.CursorColumn);
    } else {
      PendingBytes.push_back(character);
    }
    ++Console.CursorColumn;
  }
}

void PrintItemLine(std::string_view text) {
  WriteItem(text);
  EndLine();
  FinishItem();
}

// A count is written over the one before it. From 10,000,000 on its text is in exponent form
// and may be shorter, so the cells the old text covered beyond the new one are blanked first,
// in the current pair, and handed over with it; the stream takes every count on a line of its
// own and no blank. A text too long for the rest of its row (on a 40-column screen) goes to the
// next one by the console's rules, and what its row showed stays as it was, unblanked.
void ShowCount(int row, float value) {
  char text[LongestNumberText + 1];
  std::string_view count = ScreenNumberChars(value, text);
  int& shownLength = Console.CountLengths[row - CheckedRow];
  int length = static_cast<int>(count.size());
  if (ValueColumn + length - 1 <= Console.Columns) {
    for (int column = ValueColumn + length; column < ValueColumn + shownLength; ++column) {
      Cell(row, column) = {' ', CurrentAttribute()};
      if (Console.Output == ConsoleOutput::Terminal) MarkWritten(row, column);
    }
    shownLength = length;
  }
  MoveCursor(row, ValueColumn);
  PrintItemLine(count);
}

bool IsStandardSize(int rows, int columns) {
  return (columns == 80 || columns == 40) && (rows == 25 || rows == 43 || rows == 50);
}

}  // namespace

void SetUpConsole(ConsoleOutput output, int rows, int columns, int shownRows, int shownColumns) {
  Console = ConsoleState{};
  Console.Output = output;
  Console.Rows = rows;
  Console.Columns = columns;
  SetShownArea(shownRows, shownColumns);
  Console.Cells.assign(static_cast<std::size_t>(rows * columns), ScreenCell{});
  Changes = TerminalChanges{};
  Changes.Written.assign(Console.Cells.size(), 0);
  PendingBytes.clear();
  PendingBytes.reserve(ScreenBufferSize);
}

void SetShownArea(int terminalRows, int terminalColumns) {
  Console.ShownRows = std::clamp(terminalRows, 1, Console.Rows);
  Console.ShownColumns = std::clamp(terminalColumns, 1, Console.Columns);
}

void FollowTerminalSize() {
  int rows;
  int columns;
  if (Console.Output == ConsoleOutput::Terminal && ReadTerminalSize(rows, columns)) {
    SetShownArea(rows, columns);
  }
}

void StartConsole(const ConsoleProbe& probe) {
  int terminalRows = StandardRows;
  int terminalColumns = StandardColumns;
  bool terminal = probe.OutputIsTerminal;
  if (terminal && !ReadTerminalSize(terminalRows, terminalColumns)) {
    terminalRows = StandardRows;
    terminalColumns = StandardColumns;
  }
  bool standard = IsStandardSize(terminalRows, terminalColumns);
  SetUpConsole(terminal ? ConsoleOutput::Terminal : ConsoleOutput::Stream,
               standard ? terminalRows : StandardRows,
               standard ? terminalColumns : StandardColumns, terminalRows, terminalColumns);
  // Nothing of the terminal is changed yet, so there is nothing to hand back.
  SetConsoleRestoreText({});
}

std::uint8_t AttributeOf(int foreground, int background) {
  int attribute = (background % 8) * 16 + foreground % 16;
  if (foreground >= FirstBlinkingForeground) attribute += BlinkBit;
  return static_cast<std::uint8_t>(attribute);
}

const ScreenCell& CellAt(int row, int column) { return Cell(row, column); }

// Every cell is painted with a blank in the current pair rather than erased, since a terminal
// without background-colour erase would show its own background.
void ClearScreen() {
  std::uint8_t attribute = CurrentAttribute();
  for (int row = 1; row <= Console.Rows; ++row) BlankRow(row, attribute);
  Console.CursorRow = 1;
  Console.CursorColumn = 1;
  std::fill(std::begin(Console.CountLengths), std::end(Console.CountLengths), 0);
  if (Console.Output != ConsoleOutput::Terminal) return;
  SetConsoleRestoreText(TerminalRestoreText);
  std::fill(Changes.Written.begin(), Changes.Written.end(), 1);
  Changes.Cleared = true;
  Changes.ClearAttribute = attribute;
  Changes.WindowScrolled = false;
  FinishItem();
}

void SetTextColour(int foreground, int background) {
  if (foreground < 0 || foreground > HighestForeground || background < 0 ||
      background > HighestBackground)
    RaiseError(ErrIllegalFunctionCall, SetTextColourLocation);
  Console.Foreground = foreground;
  Console.Background = background;
}

void MoveCursor(int row, int column) {
  if (row < 1 || row > Console.Rows || column < 1 || column > Console.Columns)
    RaiseError(ErrIllegalFunctionCall, MoveCursorLocation);
  Console.CursorRow = row;
  Console.CursorColumn = column;
}

void PrintLine(const Text& text) { PrintItemLine(text); }

void PrintNumberLine(float value) {
  char text[LongestNumberText + 1];
  PrintItemLine(ScreenNumberChars(value, text));
}

void ShowBanner(const Text& title, const Text& version, const Text& noticeLine) {
  ClearScreen();
  SetTextColour(BannerColour, 0);
  PrintLine(title + version);
  SetTextColour(NoticeColour, 0);
  PrintLine(noticeLine);
}

void HandOverScreen() {
  AppendTerminalChanges(PendingBytes);
  WriteConsole(PendingBytes);
  PendingBytes.clear();
}

void DrawProgressFrame() {
  MoveCursor(CheckedRow, LabelColumn);
  SetTextColour(CheckedLabelColour, 0);
  PrintLine("Checking Record Number  :");
  SetTextColour(DeletedLabelColour, 0);
  PrintLine("           Expired Users Deleted   :");
  SetTextColour(LockedLabelColour, 0);
  PrintLine("           Expired Users Locked Out:");
  SetTextColour(ValueColour, 0);
  ShowCount(CheckedRow, 0);
  ShowCount(DeletedRow, 0);
  ShowCount(LockedRow, 0);
}

void ShowChecked(float checked) {
  SetTextColour(ValueColour, 0);
  ShowCount(CheckedRow, checked);
}

void ShowResults(float deleted, float locked) {
  ShowCount(DeletedRow, deleted);
  ShowCount(LockedRow, locked);
}
