// A small sweep run in a child process with one host call failing through the table of host
// calls: every use of each call in turn, with every host error the errno table names and, for a
// write, with the write taken only in part. The report, the status and the user file's bytes
// must tell the same story each time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "services/errors.h"
#include "services/fatal.h"
#include "services/host_calls.h"
#include "services/host_errors.h"
#include "sweep/run.h"
#include "sweep/user_file.h"
#include "tests/support.h"

namespace {

enum Call { Open, Read, Pread, Write, Pwrite, Fstat, Fcntl, Fdatasync, Fsync, Close, CallCount };
constexpr const char* CallNames[CallCount] = {"open",  "read",  "pread",     "write", "pwrite",
                                              "fstat", "fcntl", "fdatasync", "fsync", "close"};
using CallCounts = std::array<long, CallCount>;

// The one use of one call that fails; Nth counts from 1, and 0 fails nothing.
struct Fault {
  Call Which = Open;
  long Nth = 0;
  int HostError = 0;
  bool Short = false;  // a write takes all but its last byte instead of failing
};

Fault Planned;
CallCounts Seen{};

bool IsPlanned(Call call) { return ++Seen[call] == Planned.Nth && call == Planned.Which; }

bool Fails(Call call) {
  if (!IsPlanned(call) || Planned.Short) return false;
  errno = Planned.HostError;
  return true;
}

// The byte count a write passes on: one short when this use is planned to be cut.
std::size_t Passed(Call call, std::size_t count) {
  bool cut = call == Planned.Which && Planned.Short && Seen[call] == Planned.Nth;
  return cut && count > 0 ? count - 1 : count;
}

HostCallTable FaultyCalls() {
  HostCallTable calls = SystemHostCalls;
  calls.Open = [](const char* path, int flags, mode_t mode) {
    return Fails(Open) ? -1 : SystemHostCalls.Open(path, flags, mode);
  };
  calls.Read = [](int descriptor, void* into, size_t count) {
    return Fails(Read) ? ssize_t{-1} : SystemHostCalls.Read(descriptor, into, count);
  };
  calls.Pread = [](int descriptor, void* into, size_t count, off_t offset) {
    return Fails(Pread) ? ssize_t{-1} : SystemHostCalls.Pread(descriptor, into, count, offset);
  };
  calls.Write = [](int descriptor, const void* from, size_t count) {
    if (Fails(Write)) return ssize_t{-1};
    return SystemHostCalls.Write(descriptor, from, Passed(Write, count));
  };
  calls.Pwrite = [](int descriptor, const void* from, size_t count, off_t offset) {
    if (Fails(Pwrite)) return ssize_t{-1};
    return SystemHostCalls.Pwrite(descriptor, from, Passed(Pwrite, count), offset);
  };
  calls.Fstat = [](int descriptor, struct stat* status) {
    return Fails(Fstat) ? -1 : SystemHostCalls.Fstat(descriptor, status);
  };
  calls.Fcntl = [](int descriptor, int command, int argument) {
    return Fails(Fcntl) ? -1 : SystemHostCalls.Fcntl(descriptor, command, argument);
  };
  calls.FcntlLock = [](int descriptor, int command, struct flock* lock) {
    return Fails(Fcntl) ? -1 : SystemHostCalls.FcntlLock(descriptor, command, lock);
  };
  calls.Fdatasync = [](int descriptor) {
    return Fails(Fdatasync) ? -1 : SystemHostCalls.Fdatasync(descriptor);
  };
  calls.Fsync = [](int descriptor) {
    return Fails(Fsync) ? -1 : SystemHostCalls.Fsync(descriptor);
  };
  calls.Close = [](int descriptor) {
    // A failed close still releases the descriptor, as it does on Linux.
    if (!Fails(Close)) return SystemHostCalls.Close(descriptor);
    int hostError = errno;
    SystemHostCalls.Close(descriptor);
    errno = hostError;
    return -1;
  };
  return calls;
}

struct Outcome {
  int Status = -1;
  std::string Output;
  std::string Users;
  CallCounts Calls{};
};

// Dates that hold on any day: 01/01/20 has expired, 12/31/99 never expires. The third record
// is locked already, so its lock word is written with the value it holds.
std::string UserRecord(const char* expiry, char lock) {
  std::string record(UserRecordSize, '\xa5');
  record.replace(ExpiryTextOffset, ExpiryTextWidth, expiry);
  record.replace(SecurityLevelOffset, 2, std::string("\x0a\x00", 2));
  record.replace(LockWordOffset, 2, std::string{lock, 0});
  record.replace(DeleteWordOffset, 2, std::string(2, '\0'));
  return record;
}

const std::string OldUsers = UserRecord("01/01/20", 0) + UserRecord("12/31/99", 0) +
                             UserRecord("01/01/20", 1);

// The flag words the sweep writes, in the order it writes them: offset and value.
const std::vector<std::pair<std::int64_t, char>> SweepWrites = {
    {LockWordOffset, 1},
    {DeleteWordOffset, 1},
    {2 * UserRecordSize + LockWordOffset, 1},
    {2 * UserRecordSize + DeleteWordOffset, 1},
};

// The user file after the first count writes, and the next one's first byte when a write was
// cut: a failed run leaves exactly the words written before the failure.
std::vector<std::string> UserFileStates() {
  std::vector<std::string> states;
  std::string users = OldUsers;
  for (const auto& [offset, value] : SweepWrites) {
    states.push_back(users);
    users[static_cast<std::size_t>(offset)] = value;
    states.push_back(users);
    users[static_cast<std::size_t>(offset) + 1] = '\0';
  }
  states.push_back(users);
  return states;
}

class FaultLoop : public ScratchDirectoryTest {
 protected:
  void LayOut(const std::string& logPath) {
    fs::create_directories(Root / "TRIBBS" / "MWORK");
    WriteBytes(Root / "TRIBBS" / "MWORK" / "USERS.DAT", OldUsers);
    WriteBytes(Root / "QALSWEEP.CFG",
               "Quellmark\r\nsysop\r\n1\r\nTRIBBS\r\n10\r\n0\r\nYES\r\nYES\r\n" + logPath + "\r\n");
    WriteBytes(Root / "SWEEP.LOG", "an older entry\r\n");
  }

  // The whole run in a child, so that every run starts as the program does.
  Outcome Run(const std::string& logPath, const Fault& fault) {
    LayOut(logPath);
    int counts[2];
    if (::pipe(counts) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(counts[0]);
      RunChild(fault, counts[1]);
    }
    ::close(counts[1]);
    Outcome outcome;
    ssize_t got = ::read(counts[0], outcome.Calls.data(), sizeof outcome.Calls);
    ::close(counts[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(got, static_cast<ssize_t>(sizeof outcome.Calls));
    outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.Output = ReadBytes(Root / "OUTPUT");
    outcome.Users = ReadBytes(Root / "TRIBBS" / "MWORK" / "USERS.DAT");
    return outcome;
  }

  [[noreturn]] void RunChild(const Fault& fault, int counts) {
    int output = ::open((Root / "OUTPUT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int input = ::open("/dev/null", O_RDONLY);
    if (::chdir(Root.c_str()) != 0 || output < 0 || input < 0 || ::dup2(input, 0) < 0 ||
        ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) {
      ::_exit(254);
    }
    ::close(output);
    ::close(input);
    Planned = fault;
    HostCalls = FaultyCalls();
    int status = RunSweep();
    HostCalls = SystemHostCalls;
    bool sent = ::write(counts, Seen.data(), sizeof Seen) == sizeof Seen;
    ::_exit(sent ? status : 253);
  }

  // Either the run ended well and swept every record, or it reported one failure, returned its
  // number and left the user file as the writes before the failure made it. A standard
  // descriptor that seems closed and cannot be opened again stops the program before it starts.
  static void Check(const Outcome& outcome, const std::string& what) {
    SCOPED_TRACE(what);
    static const std::vector<std::string> states = UserFileStates();
    const std::string reportTail = " in module QALSW100 at address ";
    ASSERT_GE(outcome.Status, 0) << outcome.Output;
    if (outcome.Status == 0) {
      EXPECT_EQ(outcome.Output.find(reportTail), std::string::npos) << outcome.Output;
      EXPECT_EQ(outcome.Users, states.back());
      return;
    }
    if (outcome.Status == CouldNotStartStatus) {
      EXPECT_EQ(outcome.Output, "");
      EXPECT_EQ(outcome.Users, OldUsers);
      return;
    }
    EXPECT_NE(ErrorText(outcome.Status), ErrorText(0)) << outcome.Status;
    EXPECT_NE(outcome.Output.find(ErrorText(outcome.Status) + reportTail), std::string::npos)
        << outcome.Status << "\n" << outcome.Output;
    EXPECT_EQ(std::count(outcome.Output.begin(), outcome.Output.end(), '\0'), 0);
    EXPECT_NE(std::find(states.begin(), states.end(), outcome.Users), states.end());
  }

  // Every planned use of the call, failed with each named host error, and cut for a write.
  void FailEachUse(const std::string& logPath, Call call, const std::vector<long>& uses) {
    for (long nth : uses) {
      for (int hostError : NamedHostErrors()) {
        std::string what = std::string(CallNames[call]) + " #" + std::to_string(nth) + " " +
                           std::strerror(hostError);
        Check(Run(logPath, {call, nth, hostError, false}), what);
      }
      if (call == Write || call == Pwrite) {
        std::string what = std::string(CallNames[call]) + " #" + std::to_string(nth) + " short";
        Check(Run(logPath, {call, nth, 0, true}), what);
      }
    }
  }
};

std::vector<long> EveryUse(long count) {
  std::vector<long> uses;
  for (long nth = 1; nth <= count; ++nth) uses.push_back(nth);
  return uses;
}

TEST_F(FaultLoop, EveryCallOfARunWithADiskLog) {
  Outcome clean = Run("SWEEP.LOG", {});
  ASSERT_EQ(clean.Status, 0) << clean.Output;
  ASSERT_EQ(clean.Users, UserFileStates().back());
  for (Call call : {Open, Read, Pread, Pwrite, Fstat, Fcntl, Fdatasync, Fsync, Close}) {
    FailEachUse("SWEEP.LOG", call, EveryUse(clean.Calls[call]));
  }
  EXPECT_GT(clean.Calls[Pwrite], 0);
  EXPECT_GT(clean.Calls[Fdatasync], 0);
}

// A character device takes the entry one byte per write: its first, a middle and its last write.
TEST_F(FaultLoop, WritesOfALogOnADevice) {
  Outcome clean = Run("/dev/null", {});
  ASSERT_EQ(clean.Status, 0) << clean.Output;
  long writes = clean.Calls[Write];
  ASSERT_GT(writes, 2);
  FailEachUse("/dev/null", Write, {1, writes / 2, writes});
}

}  // namespace
