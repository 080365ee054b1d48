// The end of a run that meets a failure no error number describes: one line on standard error,
// the status of a program that could not go on, and the signals put back.
#include "runtime/fatal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/host_console.h"

namespace {

// The status the step returns and what it writes on standard error.
std::pair<int, std::string> StandardErrorOf(const std::function<int()>& step) {
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(capture), STDERR_FILENO);
  int status = step();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::rewind(capture);
  std::string text;
  for (int byte; (byte = std::fgetc(capture)) != EOF;) text += static_cast<char>(byte);
  std::fclose(capture);
  return {status, text};
}

void (*InterruptHandler())(int) {
  struct sigaction action {};
  ::sigaction(SIGINT, nullptr, &action);
  return action.sa_handler;
}

TEST(FailUnexpectedly, OneLineOnStandardErrorAndTheSignalsPutBack) {
  struct Case {
    std::function<void()> Raise;
    const char* Line;
  };
  const Case cases[] = {
      {[] { throw std::logic_error("no such state"); },
       "qalsweep: unexpected failure: no such state\n"},
      {[] { throw 42; }, "qalsweep: unexpected failure: an exception of unknown kind\n"},
  };
  auto before = InterruptHandler();
  for (const Case& c : cases) {
    TakeOverSignals();
    ASSERT_EQ(InterruptHandler(), SIG_IGN);
    auto [status, text] = StandardErrorOf([&] {
      try {
        c.Raise();
      } catch (...) {
        return FailUnexpectedly("qalsweep");
      }
      return 0;
    });
    EXPECT_EQ(status, CouldNotStartStatus);
    EXPECT_EQ(text, c.Line);
    EXPECT_EQ(InterruptHandler(), before);
  }
}

}  // namespace
