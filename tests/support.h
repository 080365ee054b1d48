// What the unit tests share: the error number a step raises, control bytes shown, whole-file
// reads and writes, a read with a time limit, an opening through dangling links, and a scratch
// directory that every channel is closed over before it is removed.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/channels.h"
#include "host/error_numbers.h"
#include "host/host_calls.h"

namespace fs = std::filesystem;

// The error number a step raises, or 0 when it returns.
inline int ErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const RunFailure& failure) {
    return failure.Number;
  }
  return 0;
}

// Control bytes shown as \xNN, so that a failing row can be told from its neighbours.
inline std::string ShownBytes(const std::string& bytes) {
  std::string shown;
  for (char byte : bytes) {
    auto c = static_cast<unsigned char>(byte);
    if (c >= 32 && c < 127) {
      shown.push_back(byte);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      shown += escape;
    }
  }
  return shown;
}

inline std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// How long a test waits for bytes from a pipe or a terminal: a peer that never writes fails the
// test instead of holding it until ctest's limit.
constexpr int ReadTimeLimitMilliseconds = 30'000;

// read(2) once bytes are there; -1 with ETIMEDOUT when none came within the limit.
inline ssize_t ReadWithin(int descriptor, void* into, std::size_t count) {
  struct pollfd ready {descriptor, POLLIN, 0};
  int events = ::poll(&ready, 1, ReadTimeLimitMilliseconds);
  if (events == 0) errno = ETIMEDOUT;
  return events > 0 ? ::read(descriptor, into, count) : -1;
}

// An opening through dangling links: the links to make (link, target), the file the opening
// should create (empty: none is made) and the error number it should give.
struct DanglingLinkCase {
  const char* What;
  std::vector<std::pair<fs::path, fs::path>> Links;
  fs::path Created;
  int Error;
};

// Makes the case's links and runs the opening; checks what it created with checkCreated, that
// no missing directory (root/NODIR) was made and that the links are still links; then removes
// what the case made.
inline void RunDanglingLinkCase(const DanglingLinkCase& c, const fs::path& root,
                                const std::function<void()>& open,
                                const std::function<void(const fs::path&)>& checkCreated) {
  for (const auto& [link, target] : c.Links) fs::create_symlink(target, link);
  EXPECT_EQ(ErrorOf(open), c.Error) << c.What;
  if (!c.Created.empty()) {
    checkCreated(c.Created);
    fs::remove(c.Created);
  }
  EXPECT_FALSE(fs::exists(root / "NODIR")) << c.What;
  for (const auto& [link, target] : c.Links) {
    EXPECT_TRUE(fs::is_symlink(link)) << c.What;
    fs::remove(link);
  }
}

// Standard output as the program's writes reach it through the table of host calls: while the
// capture lasts, every write to descriptor 1 is kept in Bytes instead. On a clock that moves on
// a second at each reading, a terminal is due a hand-over after every item.
class CapturedOutput {
 public:
  explicit CapturedOutput(bool clockMovesOnAtEachReading = false) : Saved(HostCalls) {
    Bytes.clear();
    HostCalls.Write = [](int descriptor, const void* from, size_t count) {
      if (descriptor != 1) return SystemHostCalls.Write(descriptor, from, count);
      Bytes.append(static_cast<const char*>(from), count);
      return static_cast<ssize_t>(count);
    };
    if (clockMovesOnAtEachReading) {
      HostCalls.ClockGettime = [](clockid_t clock, struct timespec* now) {
        if (clock == CLOCK_REALTIME) return SystemHostCalls.ClockGettime(clock, now);
        static time_t seconds = 0;
        *now = timespec{++seconds, 0};
        return 0;
      };
    }
  }
  ~CapturedOutput() { HostCalls = Saved; }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  inline static std::string Bytes;

 private:
  HostCallTable Saved;
};

// A fresh directory for each test in the temporary directory (TMPDIR, or /tmp), named for the
// process, qsPID.RANDOM, so that what a test ended before its cleanup leaves is found and undone
// (tests/e2e/leftovers.py). A test whose runs sync their files again and again, and would only
// wait on a disk for it, sets InMemory and gets /dev/shm instead when TMPDIR is not set. Its
// name is kept short, and so must TMPDIR be, because full paths are limited to 129 characters.
// The test's channels are closed before the tree is removed, so a failing step that leaves one
// open to the failure path does not leak it into the next test.
constexpr std::size_t ScratchBaseLimit = 16;

class ScratchDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* given = std::getenv("TMPDIR");
    std::string base = given != nullptr && *given != '\0'              ? given
                       : InMemory && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                      : "/tmp";
    if (base.size() > ScratchBaseLimit) {
      throw std::runtime_error("TMPDIR=" + base + " is longer than " +
                               std::to_string(ScratchBaseLimit) +
                               " characters: the tests' full paths are limited to 129");
    }
    std::string name = base + "/qs" + std::to_string(::getpid()) + ".XXXXXX";
    // A throw, unlike an assertion, also stops the SetUp of a fixture built on this one.
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), name);
    }
    Root = name;
  }
  void TearDown() override {
    for (int number = 1; number <= ChannelCount; ++number) CloseChannel(number, {0, 0});
    if (!Saved.empty()) fs::current_path(Saved);
    if (!Root.empty()) fs::remove_all(Root);
  }
  // Makes the scratch directory the current one until the test ends.
  void EnterRoot() {
    Saved = fs::current_path();
    fs::current_path(Root);
  }

  fs::path Root;
  bool InMemory = false;

 private:
  fs::path Saved;
};
