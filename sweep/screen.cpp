// Stand-in until the progress screen lands.
#include "sweep/screen.h"

ConsoleState Console;

void StartConsole() {}
void ClearScreen() {}
void SetTextColour(int, int) {}
void MoveCursor(int, int) {}
void PrintLine(const Text&) {}
void PrintNumberLine(float) {}
void ShowBanner(const Text&, const Text&, const Text&) {}
void DrawProgressFrame() {}
void ShowChecked(float) {}
void ShowResults(float, float) {}
