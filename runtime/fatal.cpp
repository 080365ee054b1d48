// The failure report, the key prompt and the closing path shared by both ends of a run, and by
// the report tool's ends.
#include "runtime/fatal.h"

#include <exception>
#include <string>
#include <string_view>

#include "host/channels.h"
#include "host/host_clock.h"
#include "host/host_console.h"

namespace {

constexpr Location ClosingLocation{0x2100, 0x0060};
// The short pause between the prompt and the wait for a key, after which the keys already
// pressed are discarded: a key held down as the run failed does not answer the prompt.
constexpr int KeyPromptPauseMilliseconds = 100;

void WriteReportText(std::string_view text) {
  for (char byte : text) WriteStandardOutputByte(byte);
}

void WriteReport(const RunFailure& failure) {
  WriteReportText("\r\n");
  WriteReportText(FailureReportLine(failure));
  WriteReportText("\r\n");
}

void WriteReportToStandardError(const RunFailure& failure) {
  WriteStandardErrorLine(FailureReportLine(failure));
}

// Closes the channels in turn. A failure while closing is reported too and the path goes on
// with the next channel; it returns the number of the last failure, or the one it was given.
int CloseEveryChannel(int number, void (*writeReport)(const RunFailure&)) {
  for (int channel = 1; channel <= ChannelCount; ++channel) {
    try {
      CloseChannel(channel, ClosingLocation);
    } catch (const RunFailure& failure) {
      writeReport(failure);
      number = failure.Number;
    }
  }
  return number;
}

void PutBackRunChanges() {
  RestoreConsole();
  RestoreKeyEcho();
  PutBackSignals();
}

void PromptForKey(const ConsoleProbe& console) {
  if (!console.InputIsTerminal || !console.OutputIsTerminal) return;
  WriteReportText("\r\nHit any key to return to system");
  PauseHost(KeyPromptPauseMilliseconds);
  WaitForAnyKey();
  WriteReportText("\r\n");
}

}  // namespace

std::string FailureReportLine(const RunFailure& failure) {
  return ErrorText(failure.Number) + " in module " + ModuleName + " at address " +
         LocationText(failure.Where);
}

ConsoleProbe StartRun() {
  ConsoleProbe console{IsStandardInputTerminal(), IsStandardOutputTerminal()};
  TakeOverSignals();
  if (console.InputIsTerminal) SilenceKeyEcho();
  return console;
}

int FailRun(const RunFailure& failure, const ConsoleProbe& console) {
  WriteReport(failure);
  int number = CloseEveryChannel(failure.Number, WriteReport);
  PromptForKey(console);
  PutBackRunChanges();
  return number;
}

int FailUnexpectedly(std::string_view program) {
  std::string what = "an exception of unknown kind";
  try {
    throw;
  } catch (const std::exception& failure) {
    what = failure.what();
  } catch (...) {
  }
  PutBackRunChanges();
  WriteStandardErrorLine(std::string(program) + ": unexpected failure: " + what);
  return CouldNotStartStatus;
}

int EndRun(const ConsoleProbe& console) {
  int number = CloseEveryChannel(0, WriteReport);
  if (number != 0) PromptForKey(console);
  PutBackRunChanges();
  return number;
}

int FailReport(const RunFailure& failure) {
  WriteReportToStandardError(failure);
  return CloseEveryChannel(failure.Number, WriteReportToStandardError);
}

int EndReport() { return CloseEveryChannel(0, WriteReportToStandardError); }
