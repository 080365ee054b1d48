// Console calls of the host: isatty, termios, signals and standard output, each through the
// table of host calls.
#include "host/host_console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "host/host_calls.h"
#include "host/host_errors.h"

namespace {

// A terminal gets its next hand-over, of the screen or of a listing, this long after the last
// one, so it shows current values and rows while the program keeps writing without a write per
// item.
constexpr long TerminalHandOverNanoseconds = 1'000'000'000L / 30;

timespec LastHandOver{};

// The restore text is read by the signal handler, so it lives in a fixed buffer whose length is
// set only once the bytes are in place.
constexpr std::size_t RestoreTextLimit = 32;
char ConsoleRestoreText[RestoreTextLimit];
volatile sig_atomic_t ConsoleRestoreLength = 0;

// The signals the run takes over, with what was in force before.
struct TakenSignal {
  int Number;
  void (*Handler)(int);
  struct sigaction Saved;
};
void EndRunOnSignal(int signal);
TakenSignal TakenSignals[] = {
    {SIGINT, SIG_IGN, {}},  {SIGQUIT, SIG_IGN, {}},        {SIGPIPE, SIG_IGN, {}},
    {SIGXFSZ, SIG_IGN, {}}, {SIGTERM, EndRunOnSignal, {}}, {SIGHUP, EndRunOnSignal, {}},
};

termios SavedTerminal;
volatile sig_atomic_t TerminalSaved = 0;
// The settings standard input's terminal had when the run silenced its echo, put back at the end.
termios RunTerminal;
volatile sig_atomic_t RunTerminalSaved = 0;

// 0 when the descriptor took every byte, else the host error (ENOSPC for a write taking none).
int WriteAll(std::string_view bytes, int descriptor = STDOUT_FILENO) {
  while (!bytes.empty()) {
    ssize_t put =
        Uninterrupted([&] { return HostCalls.Write(descriptor, bytes.data(), bytes.size()); });
    if (put < 0) return errno;
    if (put == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

// SIGTERM or SIGHUP during the run or its key wait: the terminal gets its settings and
// attributes back, then the signal takes its default course (the handler holds it until it
// returns).
void EndRunOnSignal(int signal) {
  if (RunTerminalSaved) {
    HostCalls.Tcsetattr(STDIN_FILENO, TCSAFLUSH, &RunTerminal);
  } else if (TerminalSaved) {
    HostCalls.Tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
  }
  if (ConsoleRestoreLength > 0) {
    // Nothing is left to do about a failed write: the program is ending.
    [[maybe_unused]] ssize_t put = HostCalls.Write(STDOUT_FILENO, ConsoleRestoreText,
                                                   static_cast<std::size_t>(ConsoleRestoreLength));
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  HostCalls.Sigaction(signal, &fallback, nullptr);
  HostCalls.Raise(signal);
}

}  // namespace

bool IsStandardInputTerminal() { return HostCalls.Isatty(STDIN_FILENO) == 1; }

bool IsStandardOutputTerminal() { return HostCalls.Isatty(STDOUT_FILENO) == 1; }

bool ReadTerminalSize(int& rows, int& columns) {
  winsize size;
  // A pseudo-terminal nobody has sized reports 0 x 0.
  if (HostCalls.IoctlWindowSize(STDOUT_FILENO, &size) != 0 || size.ws_row == 0 ||
      size.ws_col == 0)
    return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

void WriteConsole(std::string_view bytes) {
  WriteAll(bytes);
  HostCalls.ClockGettime(CLOCK_MONOTONIC_COARSE, &LastHandOver);
}

bool ConsoleHandOverIsDue() {
  timespec now;
  if (HostCalls.ClockGettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return true;
  long elapsed = (now.tv_sec - LastHandOver.tv_sec) * 1'000'000'000L +
                 (now.tv_nsec - LastHandOver.tv_nsec);
  return elapsed >= TerminalHandOverNanoseconds || elapsed < 0;
}

void SetConsoleRestoreText(std::string_view text) {
  ConsoleRestoreLength = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::size_t length = std::min(text.size(), RestoreTextLimit);
  std::copy_n(text.data(), length, ConsoleRestoreText);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ConsoleRestoreLength = static_cast<sig_atomic_t>(length);
}

void RestoreConsole() {
  std::size_t length = static_cast<std::size_t>(ConsoleRestoreLength);
  ConsoleRestoreLength = 0;
  WriteConsole(std::string_view(ConsoleRestoreText, length));
}

bool WriteStandardOutputWhole(std::string_view text) { return WriteAll(text) == 0; }

void WriteStandardOutputByte(char byte) { WriteAll(std::string_view(&byte, 1)); }

void WriteStandardErrorLine(std::string_view text) {
  WriteAll(std::string(text) + "\n", STDERR_FILENO);
}

void WaitForAnyKey() {
  termios settings;
  if (HostCalls.Tcgetattr(STDIN_FILENO, &settings) != 0) return;
  SavedTerminal = settings;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  TerminalSaved = 1;

  // Every key is a key: no line editing, no echo, no signal, flow-control or literal-next
  // characters, and CR stays CR.
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  // TCSAFLUSH discards the keys pressed before the prompt.
  HostCalls.Tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings);
  char key;
  Uninterrupted([&] { return HostCalls.Read(STDIN_FILENO, &key, 1); });
  // Flushing again drops the rest of a key that sends several bytes (an arrow key, say), so
  // the shell does not receive it.
  HostCalls.Tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
  TerminalSaved = 0;
}

void SilenceKeyEcho() {
  termios settings;
  if (HostCalls.Tcgetattr(STDIN_FILENO, &settings) != 0) return;
  RunTerminal = settings;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOCTL);
  // TCSANOW: the keys already typed stay where they wait, as they do on DOS.
  if (HostCalls.Tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  RunTerminalSaved = 1;
}

void RestoreKeyEcho() {
  if (!RunTerminalSaved) return;
  HostCalls.Tcsetattr(STDIN_FILENO, TCSANOW, &RunTerminal);
  RunTerminalSaved = 0;
}

void TakeOverSignals() {
  for (TakenSignal& taken : TakenSignals) {
    struct sigaction action {};
    action.sa_handler = taken.Handler;
    sigemptyset(&action.sa_mask);
    HostCalls.Sigaction(taken.Number, &action, &taken.Saved);
  }
}

void PutBackSignals() {
  for (const TakenSignal& taken : TakenSignals) {
    HostCalls.Sigaction(taken.Number, &taken.Saved, nullptr);
  }
}

void WriteStandardOutputText(std::string_view text, Location where) {
  int hostError = WriteAll(text);
  HostCalls.ClockGettime(CLOCK_MONOTONIC_COARSE, &LastHandOver);
  if (hostError != 0) RaiseHostError(hostError, HostStep::Write, where);
}
