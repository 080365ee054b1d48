// The thin layer over the console: standard input and output, the terminal's settings, the key
// wait and the break keys. It keeps no bytes: the screen gathers its own and hands them over here.
#pragma once

#include <string>
#include <string_view>

#include "host/error_numbers.h"

// Whether each standard handle is a terminal; a handle that is not counts as redirected. The host
// is asked every time: a run asks once, at its start, and keeps the answer.
bool IsStandardInputTerminal();
bool IsStandardOutputTerminal();

// The terminal's size in rows and columns; false when standard output is no terminal or the
// size cannot be read.
bool ReadTerminalSize(int& rows, int& columns);

// The screen's bytes, straight to standard output: a write taken in part goes on with the rest; a
// refused one is ignored, as a screen write cannot fail.
void WriteConsole(std::string_view bytes);
// Whether a terminal is due its next hand-over of gathered output, at most 30 a second: a
// thirtieth of a second has passed since the last write to standard output.
bool ConsoleHandOverIsDue();

// Bytes written once at the end of the run, after everything else, to hand the terminal back in
// a sane state (attributes reset, cursor shown); set by whoever changed it.
void SetConsoleRestoreText(std::string_view text);
void RestoreConsole();

// A text straight to standard output for a tool whose output is its product: a write taken in
// part goes on with the rest (a pipe takes what it can), and one that takes nothing or is refused
// fails as a write to a file does.
void WriteStandardOutputText(std::string_view text, Location where);

// A text a program ends with (its help or version): whether standard output took all of it.
bool WriteStandardOutputWhole(std::string_view text);

// One byte straight to standard output, as the failure report is written.
void WriteStandardOutputByte(char byte);

// A line to standard error, ended by LF, where the report tool writes its failure report;
// nothing is left to do when it cannot be written.
void WriteStandardErrorLine(std::string_view text);

// Discards waiting keys, then waits for one key without echo; any key answers, Ctrl-C
// included. The terminal's settings are put back afterwards, also when SIGTERM or SIGHUP ends
// the wait (once the run has taken over the signals).
void WaitForAnyKey();

// From the start of the run to its end, while standard input is a terminal, the keys typed are
// not echoed: they wait unseen, as on DOS, and leave the progress screen and a failure's report
// where they are. The key wait and its discarding of earlier keys stay as they are. The
// settings are put back at the end, and when SIGTERM or SIGHUP ends the run.
void SilenceKeyEcho();
void RestoreKeyEcho();

// From the start of the run to its end the break keys (SIGINT, SIGQUIT) are ignored, and so are
// SIGPIPE and SIGXFSZ: a screen write to a closed pipe fails like any other and the run goes
// on, and a write past the file-size limit fails as a full disk. SIGTERM and SIGHUP hand the
// terminal back before they end the program.
void TakeOverSignals();
void PutBackSignals();
