// A small sweep run in a child process with one host call failing through the table of host
// calls: every use of each call in turn, with every host error the errno table names and, for a
// write, with the write taken only in part. The report, the status and the user file's bytes
// must tell the same story each time; for a console call, the story of a run it does not stop.
// The calls are those of the one list of host calls, each failed in every run of the loop that
// makes it (the preflight's run among them), and the finer rows of a few of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/errors.h"
#include "runtime/fatal.h"
#include "runtime/paths.h"
#include "host/host_calls.h"
#include "host/host_errors.h"
#include "report/report.h"
#include "report/report_check.h"
#include "sweep/run.h"
#include "sweep/user_file.h"
#include "tests/support.h"

namespace {

// The rows of the loop: every call of the one list, then the finer rows of calls told apart by
// what they act on. A write to standard output or error, the key read from standard input, the
// probes of standard input and output, the settings of standard input (the echo's and the key
// wait's) and the monotonic clock, which paces a terminal's hand-overs, each tell a story of
// their own; the plain row of Write, Read, Isatty, Tcgetattr, Tcsetattr and ClockGettime is the
// call on every other descriptor, or on the real-time clock.
enum Call {
#define HOST_CALL(name, type, system) name,
#include "host/host_call_list.h"
#undef HOST_CALL
  ListedCallCount,
  ConsoleWrite = ListedCallCount,
  KeyRead,
  InputProbe,
  OutputProbe,
  KeyTcgetattr,
  KeyTcsetattr,
  MonotonicRead,
  CallCount
};
constexpr const char* CallNames[] = {
#define HOST_CALL(name, type, system) #name,
#include "host/host_call_list.h"
#undef HOST_CALL
    "ConsoleWrite", "KeyRead", "InputProbe", "OutputProbe", "KeyTcgetattr", "KeyTcsetattr",
    "MonotonicRead"};
static_assert(std::size(CallNames) == CallCount, "a finer row without its name");
using CallCounts = std::array<long, CallCount>;

std::vector<Call> ListedCalls() {
  std::vector<Call> calls;
  for (int call = 0; call < ListedCallCount; ++call) calls.push_back(static_cast<Call>(call));
  return calls;
}

// The one use of one call that fails; Nth counts from 1, and 0 fails nothing.
struct Fault {
  Call Which = Open;
  long Nth = 0;
  int HostError = 0;
  bool Short = false;  // a write takes all but its last byte instead of failing
  int LogLockRefusals = 0;  // tries of the log's lock refused, as while another run holds it
  bool Terminated = false;  // SIGTERM comes just before the first flag write
  // The user file is cut to its first two records just before the last record's flag writes,
  // which then grow it again.
  bool CutUnderTheLastRecord = false;
  // The board, QALSWEEP.CFG with it, is another account's: a run as root becomes that account.
  bool OwnedByAccount = false;
  // The board's directory is drive C: of a drive map, through which every name is resolved.
  bool MappedDrive = false;
};

// How the standard handles look to the run: as what they are (a file and /dev/null), or as
// terminals of the given size. A terminal's monotonic clock finds a hand-over due at every
// reading, so its bytes are the same on every run.
struct Console {
  const char* Name = "stream";
  bool InputTerminal = false;
  bool OutputTerminal = false;
  unsigned short Rows = 25;
  unsigned short Columns = 80;
};
const Console Stream{};
const Console Terminal{"terminal", true, true};
const Console TallTerminal{"terminal of 50 rows", true, true, 50};
const Console OutputTerminal{"output terminal", false, true};

// What the child tells: the uses of each call, and where the standard output lost the bytes of
// a planned console write that took none.
// A file cut short is synced after the cut: the descriptor of a cut no sync has followed yet.
struct ChildReport {
  CallCounts Calls{};
  long LostAt = -1;
  long LostCount = 0;
  int UnsyncedCut = -1;
};

Fault Planned;
Console Shown;
ChildReport Told;
long ConsoleOffset = 0;
// Where the child tells what it saw, once.
int TellTo = -1;

CallCounts& Seen = Told.Calls;

bool Tell() {
  bool sent = ::write(TellTo, &Told, sizeof Told) == sizeof Told;
  TellTo = -1;
  return sent;
}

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

// What an entry returns when it fails: a null pointer, or -1 with the planned host error.
template <typename Result>
Result Failure() {
  if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else {
    return static_cast<Result>(-1);
  }
}

// An entry in its plain form: it fails at its planned use, and is the system's call otherwise.
template <Call call, auto entry, typename Function>
struct PlainEntry;
template <Call call, auto entry, typename Result, typename... Arguments>
struct PlainEntry<call, entry, Result (*)(Arguments...)> {
  static Result Use(Arguments... arguments) {
    return Fails(call) ? Failure<Result>() : (SystemHostCalls.*entry)(arguments...);
  }
};

// Standard output and error share the output file and its offset. A write refused, or cut to
// nothing, loses its bytes; one cut short is expected to be finished by the next write.
ssize_t WriteConsole(int descriptor, const void* from, size_t count) {
  bool planned = IsPlanned(ConsoleWrite);
  ssize_t put = -1;
  if (!planned || Planned.Short) {
    put = SystemHostCalls.Write(descriptor, from, planned && count > 0 ? count - 1 : count);
  }
  if (planned) {
    Told.LostAt = ConsoleOffset;
    Told.LostCount = put > 0 ? 0 : static_cast<long>(count);
    if (put < 0) errno = Planned.HostError;
  }
  if (put > 0) ConsoleOffset += put;
  return put;
}

// A key wait on a shown terminal gets settings of its own and reads the key from /dev/null.
int GetKeySettings(struct termios* settings) {
  if (Fails(KeyTcgetattr)) return -1;
  if (!Shown.InputTerminal) return SystemHostCalls.Tcgetattr(STDIN_FILENO, settings);
  *settings = termios{};
  return 0;
}

int SetKeySettings(const struct termios* settings) {
  if (Fails(KeyTcsetattr)) return -1;
  if (!Shown.InputTerminal) return SystemHostCalls.Tcsetattr(STDIN_FILENO, TCSAFLUSH, settings);
  return 0;
}

// isatty tells a failure as "no terminal".
int IsTerminal(int descriptor) {
  if (descriptor > STDOUT_FILENO) return Fails(Isatty) ? 0 : SystemHostCalls.Isatty(descriptor);
  bool input = descriptor == STDIN_FILENO;
  if (Fails(input ? InputProbe : OutputProbe)) return 0;
  if (input ? Shown.InputTerminal : Shown.OutputTerminal) return 1;
  return SystemHostCalls.Isatty(descriptor);
}

int ReadWindowSize(int descriptor, struct winsize* size) {
  if (Fails(IoctlWindowSize)) return -1;
  if (!Shown.OutputTerminal) return SystemHostCalls.IoctlWindowSize(descriptor, size);
  *size = winsize{Shown.Rows, Shown.Columns, 0, 0};
  return 0;
}

int ReadClock(clockid_t clock, struct timespec* now) {
  if (clock == CLOCK_REALTIME) {
    return Fails(ClockGettime) ? -1 : SystemHostCalls.ClockGettime(clock, now);
  }
  if (Fails(MonotonicRead)) return -1;
  if (!Shown.OutputTerminal) return SystemHostCalls.ClockGettime(clock, now);
  static time_t seconds = 0;
  *now = timespec{++seconds, 0};
  return 0;
}

HostCallTable FaultyCalls() {
  HostCallTable calls;
  // Every entry of the list fails in its plain form: a call added to the list is failed too.
#define HOST_CALL(name, type, system) \
  calls.name = PlainEntry<name, &HostCallTable::name, decltype(HostCallTable::name)>::Use;
#include "host/host_call_list.h"
#undef HOST_CALL
  // Then the entries with finer rows, and those whose failure or use the loop shapes.
  calls.Read = [](int descriptor, void* into, size_t count) {
    if (Fails(descriptor == STDIN_FILENO ? KeyRead : Read)) return ssize_t{-1};
    return SystemHostCalls.Read(descriptor, into, count);
  };
  calls.Write = [](int descriptor, const void* from, size_t count) {
    if (descriptor <= STDERR_FILENO) return WriteConsole(descriptor, from, count);
    if (Fails(Write)) return ssize_t{-1};
    return SystemHostCalls.Write(descriptor, from, Passed(Write, count));
  };
  calls.Pwrite = [](int descriptor, const void* from, size_t count, off_t offset) {
    if (Fails(Pwrite)) return ssize_t{-1};
    if (Planned.Terminated && Seen[Pwrite] == 1) ::kill(::getpid(), SIGTERM);
    if (Planned.CutUnderTheLastRecord && Seen[Pwrite] == 3 &&
        ::ftruncate(descriptor, 2 * UserRecordSize) != 0) {
      return ssize_t{-1};
    }
    return SystemHostCalls.Pwrite(descriptor, from, Passed(Pwrite, count), offset);
  };
  calls.FcntlLock = [](int descriptor, int command, struct flock* lock) {
    if (Fails(FcntlLock)) return -1;
    // The user file's lock is the first; the log's come after it.
    static int locks = 0;
    if (++locks > 1 && locks <= 1 + Planned.LogLockRefusals) {
      errno = EAGAIN;
      return -1;
    }
    return SystemHostCalls.FcntlLock(descriptor, command, lock);
  };
  calls.Ftruncate = [](int descriptor, off_t length) {
    int result = Fails(Ftruncate) ? -1 : SystemHostCalls.Ftruncate(descriptor, length);
    if (result == 0) Told.UnsyncedCut = descriptor;
    return result;
  };
  calls.Fdatasync = [](int descriptor) {
    int result = Fails(Fdatasync) ? -1 : SystemHostCalls.Fdatasync(descriptor);
    if (result == 0 && descriptor == Told.UnsyncedCut) Told.UnsyncedCut = -1;
    return result;
  };
  calls.Fsync = [](int descriptor) {
    int result = Fails(Fsync) ? -1 : SystemHostCalls.Fsync(descriptor);
    if (result == 0 && descriptor == Told.UnsyncedCut) Told.UnsyncedCut = -1;
    return result;
  };
  calls.Close = [](int descriptor) {
    // A failed close still releases the descriptor, as it does on Linux.
    if (!Fails(Close)) return SystemHostCalls.Close(descriptor);
    int hostError = errno;
    SystemHostCalls.Close(descriptor);
    errno = hostError;
    return -1;
  };
  calls.Isatty = IsTerminal;
  calls.IoctlWindowSize = ReadWindowSize;
  calls.Tcgetattr = [](int descriptor, struct termios* settings) {
    if (descriptor == STDIN_FILENO) return GetKeySettings(settings);
    return Fails(Tcgetattr) ? -1 : SystemHostCalls.Tcgetattr(descriptor, settings);
  };
  calls.Tcsetattr = [](int descriptor, int when, const struct termios* settings) {
    if (descriptor == STDIN_FILENO) return SetKeySettings(settings);
    return Fails(Tcsetattr) ? -1 : SystemHostCalls.Tcsetattr(descriptor, when, settings);
  };
  calls.ClockGettime = ReadClock;
  // How long a pause lasts tells nothing of a run's story: the loop's runs do not wait it out.
  calls.Nanosleep = [](const struct timespec*, struct timespec*) {
    return Fails(Nanosleep) ? -1 : 0;
  };
  // The signal raised again ends the child when its handler returns: the child tells first.
  calls.Raise = [](int signal) {
    if (Fails(Raise)) return -1;
    Tell();
    return SystemHostCalls.Raise(signal);
  };
  // getpwuid_r returns its host error.
  calls.GetpwuidR = [](uid_t user, struct passwd* entry, char* buffer, size_t size,
                       struct passwd** found) {
    return Fails(GetpwuidR) ? Planned.HostError
                            : SystemHostCalls.GetpwuidR(user, entry, buffer, size, found);
  };
  return calls;
}

struct Outcome {
  int Status = -1;
  int Signal = 0;  // the signal that ended the child, when one did
  std::string Output;
  std::string Users;
  CallCounts Calls{};
  long LostAt = -1;
  long LostCount = 0;
  int UnsyncedCut = -1;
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

// A log in a directory that does not exist: the run sweeps every record, then fails.
constexpr const char* UnreachableLog = "NODIR/SWEEP.LOG";
// A link to a log that each run creates.
constexpr const char* DanglingLog = "LINK.LOG";
constexpr const char* CreatedLog = "NEW.LOG";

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

using Checker = std::function<void(const Outcome&, const std::string&)>;

// Either the run ended well and swept every record, or it reported one failure, returned its
// number and left the user file as the writes before the failure made it. A standard
// descriptor that seems closed and cannot be opened again stops the program before it starts.
void Check(const Outcome& outcome, const std::string& what) {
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

class FaultLoop : public ScratchDirectoryTest {
 protected:
  FaultLoop() { InMemory = true; }

  // Each run starts from a tree of its own making, owned by the test.
  void LayOut(const std::string& logPath, const Fault& fault) {
    for (const auto& entry : fs::directory_iterator(Root)) fs::remove_all(entry.path());
    if (::chown(Root.c_str(), ::geteuid(), ::getegid()) != 0) throw std::runtime_error("chown");
    if (fault.MappedDrive) {
      fs::create_directory(Root / DriveMapDirectoryName);
      fs::create_directory_symlink(Root, Root / DriveMapDirectoryName / "c:");
    }
    if (logPath == DanglingLog) fs::create_symlink(CreatedLog, Root / DanglingLog);
    fs::create_directories(Root / "TRIBBS" / "MWORK");
    WriteBytes(Root / "TRIBBS" / "MWORK" / "USERS.DAT", OldUsers);
    WriteBytes(Root / "QALSWEEP.CFG",
               "Quellmark\r\nsysop\r\n1\r\nTRIBBS\r\n10\r\n0\r\nYES\r\nYES\r\n" + logPath + "\r\n");
    WriteBytes(Root / "SWEEP.LOG", "an older entry\r\n");
  }

  void GiveToTheAccount() {
    constexpr uid_t Nobody = 65534;
    for (const auto& entry : fs::recursive_directory_iterator(Root)) {
      if (::lchown(entry.path().c_str(), Nobody, Nobody) != 0) throw std::runtime_error("lchown");
    }
    if (::chown(Root.c_str(), Nobody, Nobody) != 0) throw std::runtime_error("chown");
  }

  // The whole run in a child, so that every run starts as the program does.
  Outcome Run(const std::string& logPath, const Fault& fault, const Console& console = Stream) {
    LayOut(logPath, fault);
    if (fault.OwnedByAccount) GiveToTheAccount();
    int counts[2];
    if (::pipe(counts) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(counts[0]);
      RunChild(fault, console, counts[1]);
    }
    ::close(counts[1]);
    ChildReport told;
    ssize_t got = ReadWithin(counts[0], &told, sizeof told);
    int readError = got < 0 ? errno : 0;
    ::close(counts[0]);
    // A child that told nothing in time is stuck: it is ended, and the run counts as failed.
    if (readError == ETIMEDOUT) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Each run's entry on a terminal is read off, so that the terminal never fills.
    char entry[4096];
    while (TerminalMaster >= 0 && ::read(TerminalMaster, entry, sizeof entry) > 0) {
    }
    // A signal can end the child before it tells anything: its story is the signal.
    if (got != 0 || !WIFSIGNALED(status)) {
      EXPECT_EQ(got, static_cast<ssize_t>(sizeof told)) << std::strerror(readError);
    }
    Outcome outcome;
    outcome.Calls = told.Calls;
    outcome.LostAt = told.LostAt;
    outcome.LostCount = told.LostCount;
    outcome.UnsyncedCut = told.UnsyncedCut;
    outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.Output = ReadBytes(Root / "OUTPUT");
    outcome.Users = ReadBytes(Root / "TRIBBS" / "MWORK" / "USERS.DAT");
    return outcome;
  }

  [[noreturn]] void RunChild(const Fault& fault, const Console& console, int counts) {
    int output = ::open((Root / "OUTPUT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int input = ::open("/dev/null", O_RDONLY);
    if (::chdir(Root.c_str()) != 0 || output < 0 || input < 0 || ::dup2(input, 0) < 0 ||
        ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) {
      ::_exit(254);
    }
    ::close(output);
    ::close(input);
    Planned = fault;
    Shown = console;
    TellTo = counts;
    HostCalls = FaultyCalls();
    int status = Program();
    HostCalls = SystemHostCalls;
    ::_exit(Tell() ? status : 253);
  }

  void TearDown() override {
    if (TerminalMaster >= 0) ::close(TerminalMaster);
    ScratchDirectoryTest::TearDown();
  }

  // A pseudo-terminal for the log, read off after each run; its name.
  std::string OpenTerminalLog() {
    if (TerminalMaster < 0) TerminalMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (TerminalMaster < 0 || ::grantpt(TerminalMaster) != 0 ||
        ::unlockpt(TerminalMaster) != 0) {
      throw std::runtime_error("a pseudo-terminal for the log");
    }
    return ::ptsname(TerminalMaster);
  }

  // The program the child runs: the sweep, or the report tool with its plain listing.
  int (*Program)() = RunSweep;
  // What every planned fault of the test comes with: a held log, a signal.
  Fault Arranged;
  int TerminalMaster = -1;

  // Every planned use of the call, failed with each named host error, and cut for a write. A
  // finer row is told apart from its plain call only by failing or not: each named error fails
  // its first and last use, and one error in turn each use between; so do the errors of a call
  // failed in turn.
  // Whatever fails, a file the run cut short (a cut-back, or a torn entry put back) is synced
  // after the cut, unless that sync is what fails.
  void FailEachUse(const std::string& logPath, Call call, const std::vector<long>& uses,
                   const Console& console = Stream, const Checker& check = Check,
                   bool errorsInTurn = false) {
    const bool syncFails = call == Fdatasync || call == Fsync;
    auto checkAll = [&check, syncFails](const Outcome& outcome, const std::string& what) {
      check(outcome, what);
      if (!syncFails) {
        EXPECT_EQ(outcome.UnsyncedCut, -1) << what << ": a cut left unsynced";
      }
    };
    bool write = call == Write || call == Pwrite || call == ConsoleWrite;
    std::span<const int> errors = NamedHostErrors();
    for (std::size_t at = 0; at < uses.size(); ++at) {
      long nth = uses[at];
      std::string use = std::string(CallNames[call]) + " #" + std::to_string(nth) + " on a " +
                        console.Name + " with " + logPath + ": ";
      bool everyError =
          (call < ListedCallCount && !errorsInTurn) || at == 0 || at + 1 == uses.size();
      Fault fault = Arranged;
      fault.Which = call;
      fault.Nth = nth;
      for (std::size_t turn = 0; turn < errors.size(); ++turn) {
        if (!everyError && turn != at % errors.size()) continue;
        fault.HostError = errors[turn];
        checkAll(Run(logPath, fault, console), use + std::strerror(fault.HostError));
      }
      fault.HostError = 0;
      fault.Short = true;
      if (write) checkAll(Run(logPath, fault, console), use + "short");
    }
  }
};

// The run told the story of the reference run: its status, its user file and its output, but
// for the bytes of a console write that took none of them.
Checker As(const Outcome& reference) {
  return [reference](const Outcome& outcome, const std::string& what) {
    SCOPED_TRACE(what);
    std::string output = reference.Output;
    if (outcome.LostAt >= 0 && outcome.LostAt <= static_cast<long>(output.size())) {
      output.erase(static_cast<std::size_t>(outcome.LostAt),
                   static_cast<std::size_t>(outcome.LostCount));
    }
    EXPECT_EQ(outcome.Status, reference.Status);
    EXPECT_EQ(outcome.Users, reference.Users);
    EXPECT_EQ(outcome.Output, output);
  };
}

std::vector<long> EveryUse(long count) {
  std::vector<long> uses;
  for (long nth = 1; nth <= count; ++nth) uses.push_back(nth);
  return uses;
}

std::string FailureLine(int number, const std::string& location) {
  return ErrorText(number) + " in module QALSW100 at address " + location;
}

// The failure report of a run, on standard output.
std::string ReportAt(int number, const std::string& location) {
  return "\r\n" + FailureLine(number, location) + "\r\n";
}

int RunPlainReport() { return RunReport({}); }

constexpr const char* KeyPrompt = "\r\nHit any key to return to system\r\n";

int RunPreflight() {
  ReportOptions options;
  options.Check = true;
  return RunCheck(options);
}

// The user file of a run whose last record's flag writes met a cut to two records: cut back
// to them, or grown again by both writes.
const std::string CutBack = UserFileStates()[4].substr(0, 2 * UserRecordSize);
const std::string Regrown =
    CutBack + std::string(LockWordOffset, '\0') + std::string("\x01\x00\x01\x00", 4);

// A run that met the cut reports a failure, with the user file as the given test finds it.
void CheckCutReported(const Outcome& outcome, const std::string& what,
                      const std::function<bool(const std::string&)>& users) {
  SCOPED_TRACE(what);
  EXPECT_NE(outcome.Status, 0);
  EXPECT_NE(outcome.Output.find(ErrorText(outcome.Status) + " in module QALSW100"),
            std::string::npos) << outcome.Output;
  EXPECT_TRUE(users(outcome.Users)) << ShownBytes(outcome.Users.substr(CutBack.size()));
}

// A failure after the growth leaves the file cut back or grown again.
void CheckCutBack(const Outcome& outcome, const std::string& what) {
  CheckCutReported(outcome, what, [](const std::string& users) {
    return users == CutBack || users == Regrown;
  });
}

// A run stopped before the cut tells a run's story. A write that failed, or was cut short,
// after the cut leaves the file grown by the bytes written before it.
void CheckCutUnderTheSweep(const Outcome& outcome, const std::string& what) {
  if (outcome.Users.size() == OldUsers.size()) return Check(outcome, what);
  CheckCutReported(outcome, what, [](const std::string& users) {
    return users.size() >= CutBack.size() && Regrown.starts_with(users);
  });
}

// SIGTERM at the first flag write ends the run with nothing written, unless the run stopped
// before it, or the signal's default course could not be taken and the run went on.
void CheckTerminated(const Outcome& outcome, const std::string& what) {
  if (outcome.Signal == 0) return Check(outcome, what);
  SCOPED_TRACE(what);
  EXPECT_EQ(outcome.Signal, SIGTERM);
  EXPECT_EQ(outcome.Users, OldUsers);
}

// The preflight changes nothing, whatever fails: it finds the night as it is, or reports the
// failure it met.
void CheckPreflight(const Outcome& outcome, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_GE(outcome.Status, 0) << outcome.Output;
  EXPECT_EQ(outcome.Users, OldUsers);
  if (outcome.Status == 0) {
    EXPECT_NE(outcome.Output.find("qalsweep-report: the next run locks out"), std::string::npos)
        << outcome.Output;
  } else if (outcome.Status != CouldNotStartStatus) {
    EXPECT_NE(outcome.Output.find(" in module QALSW100 at address "), std::string::npos)
        << outcome.Status << "\n" << outcome.Output;
  }
}

// A run of the loop: the program, its log, the console it is shown, what its faults come with,
// and the stories a fault in it may tell.
struct LoopRun {
  std::string Name;
  int (*Program)();
  std::string LogPath;
  const Console* Shown;
  Fault Arranged;
  void (*Story)(const Outcome&, const std::string&);
  bool AsRoot = false;  // the switch to the board's account is made only by root
};

// Every entry of the one list, failed at each of its uses in every run of the loop that makes
// it, the named host errors taking turns; and with each named error at every use of the first
// run that makes it. Between them the runs make every call of the list, the preflight's too.
// Two tests an entry, so that the halves run side by side.
class FaultLoopOfEveryEntry : public FaultLoop, public ::testing::WithParamInterface<Call> {
 protected:
  std::vector<LoopRun> LoopRuns() {
    Fault held;
    held.LogLockRefusals = 3;
    Fault mapped;
    mapped.MappedDrive = true;
    Fault owned;
    owned.OwnedByAccount = true;
    Fault terminated;
    terminated.Terminated = true;
    Fault cut;
    cut.CutUnderTheLastRecord = true;
    return {
        {"DiskLog", RunSweep, "SWEEP.LOG", &Stream, {}, Check},
        {"LogMadeThroughALink", RunSweep, DanglingLog, &Stream, {}, Check},
        {"UnreachableLogAtATerminal", RunSweep, UnreachableLog, &Terminal, {}, Check},
        {"LogOnADevice", RunSweep, "/dev/null", &Stream, {}, Check},
        {"LogOnATerminal", RunSweep, OpenTerminalLog(), &Stream, {}, Check},
        {"HeldLog", RunSweep, "SWEEP.LOG", &Stream, held, Check},
        {"MappedDrive", RunSweep, "SWEEP.LOG", &Stream, mapped, Check},
        {"BoardOfAnAccount", RunSweep, "SWEEP.LOG", &Stream, owned, Check, true},
        {"Terminated", RunSweep, "SWEEP.LOG", &Stream, terminated, CheckTerminated},
        {"CutUnderTheSweep", RunSweep, "SWEEP.LOG", &Stream, cut, CheckCutUnderTheSweep},
        {"PreflightOfALogToMake", RunPreflight, DanglingLog, &Stream, {}, CheckPreflight},
    };
  }

  // The run's outcome without a fault, which must tell one of its stories.
  Outcome Baseline(const LoopRun& run) {
    Program = run.Program;
    Arranged = run.Arranged;
    Outcome clean = Run(run.LogPath, run.Arranged, *run.Shown);
    run.Story(clean, run.Name + ": no fault");
    return clean;
  }

  static bool IsRoot() { return ::geteuid() == 0; }

  // A call made more often than this in one run makes the same use again and again (a device
  // takes the log's entry a byte a write): every named error fails its first, a middle and its
  // last use there, as the errors in turn fail every use.
  static constexpr long AlikeUses = 100;

  // Fails each use of the call in the runs that make it, or in the first of them alone.
  void FailInRuns(Call call, bool firstOnly) {
    long made = 0;
    for (const LoopRun& run : LoopRuns()) {
      if (run.AsRoot && !IsRoot()) continue;
      SCOPED_TRACE(run.Name);
      Outcome clean = Baseline(run);
      long uses = clean.Calls[call];
      made += uses;
      bool alike = firstOnly && uses > AlikeUses;
      FailEachUse(run.LogPath, call, alike ? std::vector<long>{1, uses / 2, uses} : EveryUse(uses),
                  *run.Shown, run.Story, !firstOnly);
      if (firstOnly && made > 0) break;
    }
    if (made == 0 && !IsRoot()) GTEST_SKIP() << "made only as root (skipped: not run as root)";
    EXPECT_GT(made, 0) << CallNames[call] << " is made by no run of the loop";
  }
};

TEST_P(FaultLoopOfEveryEntry, EveryUseInEveryRunThatMakesIt) { FailInRuns(GetParam(), false); }

TEST_P(FaultLoopOfEveryEntry, EveryErrorAtEachUseOfTheFirstRunThatMakesIt) {
  FailInRuns(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Entries, FaultLoopOfEveryEntry, ::testing::ValuesIn(ListedCalls()),
                         [](const auto& call) { return std::string(CallNames[call.param]); });

// The runs of the loop make every call of the one list, so that none goes unfailed; and a disk
// log is written, synced and locked.
TEST_F(FaultLoopOfEveryEntry, ItsRunsMakeEveryCallOfTheList) {
  if (!IsRoot()) GTEST_SKIP() << "needs root (skipped: not run as root)";
  CallCounts made{};
  for (const LoopRun& run : LoopRuns()) {
    Outcome clean = Baseline(run);
    if (run.Name == "DiskLog") {
      ASSERT_EQ(clean.Status, 0) << clean.Output;
      ASSERT_EQ(clean.Users, UserFileStates().back());
      for (Call call : {Pwrite, Fdatasync, Flock}) EXPECT_GT(clean.Calls[call], 0);
    }
    for (Call call : ListedCalls()) made[call] += clean.Calls[call];
  }
  for (Call call : ListedCalls()) {
    EXPECT_GT(made[call], 0) << CallNames[call] << " is made by no run of the loop";
  }
}

// A character device takes the entry one byte per write: its first, a middle and its last write.
TEST_F(FaultLoop, WritesOfALogOnADevice) {
  Outcome clean = Run("/dev/null", {});
  ASSERT_EQ(clean.Status, 0) << clean.Output;
  long writes = clean.Calls[Write];
  ASSERT_GT(writes, 2);
  FailEachUse("/dev/null", Write, {1, writes / 2, writes});
}

// A screen write cannot fail, and the failure report is written whatever standard output does:
// a refused write of the screen's stream, of a terminal's hand-over or of a report character
// loses its own bytes and changes nothing else; a write cut short is finished by the next.
// One test per console and run, so that they run side by side.
struct ConsoleRun {
  const Console* Shown;
  const char* LogPath;
  const char* Name;
};

class FaultLoopOfConsoleWrites : public FaultLoop,
                                 public ::testing::WithParamInterface<ConsoleRun> {};

TEST_P(FaultLoopOfConsoleWrites, EveryConsoleWriteOfARunThatEndsWellAndOfOneThatFails) {
  const Console& console = *GetParam().Shown;
  const char* logPath = GetParam().LogPath;
  Outcome clean = Run(logPath, {}, console);
  ASSERT_EQ(clean.Users, UserFileStates().back());
  ASSERT_GT(clean.Calls[ConsoleWrite], 1);
  FailEachUse(logPath, ConsoleWrite, EveryUse(clean.Calls[ConsoleWrite]), console, As(clean));
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultLoopOfConsoleWrites,
                         ::testing::Values(ConsoleRun{&Stream, "SWEEP.LOG", "StreamEndsWell"},
                                           ConsoleRun{&Stream, UnreachableLog, "StreamFails"},
                                           ConsoleRun{&Terminal, "SWEEP.LOG", "TerminalEndsWell"},
                                           ConsoleRun{&Terminal, UnreachableLog, "TerminalFails"}),
                         [](const auto& run) { return std::string(run.param.Name); });

// The clock is read once and broken down once; when either fails the run stops before the screen
// is drawn or any file is opened but the configuration.
TEST_F(FaultLoop, TheClockReadAndItsLocalTime) {
  Outcome clean = Run("SWEEP.LOG", {});
  ASSERT_EQ(clean.Status, 0);
  EXPECT_EQ(clean.Calls[ClockGettime], 1);
  EXPECT_EQ(clean.Calls[LocaltimeR], 1);
  for (auto [call, location] : {std::pair{ClockGettime, "1300:0010"}, {LocaltimeR, "1300:0011"}}) {
    Outcome stopped;
    stopped.Status = ErrIllegalFunctionCall;
    stopped.Users = OldUsers;
    stopped.Output = ReportAt(ErrIllegalFunctionCall, location);
    FailEachUse("SWEEP.LOG", call, {1}, Stream, As(stopped));
  }
}

// Run as root on a board another account owns, the run becomes that account before it reads its
// configuration: a failure to do so stops it there, with nothing read or written; a list of
// groups found too short is asked for again.
TEST_F(FaultLoop, TheSwitchToTheAccountOfTheBoard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (skipped: not run as root)";
  Arranged.OwnedByAccount = true;
  Outcome clean = Run("SWEEP.LOG", Arranged);
  ASSERT_EQ(clean.Status, 0) << clean.Output;
  ASSERT_EQ(clean.Users, UserFileStates().back());
  Outcome stopped;
  stopped.Status = ErrPathFileAccess;
  stopped.Users = OldUsers;
  stopped.Output = ReportAt(ErrPathFileAccess, "1200:0005");
  for (Call call : {GetpwuidR, Setgroups, Setresgid, Setresuid}) {
    ASSERT_EQ(clean.Calls[call], 1) << CallNames[call];
    FailEachUse("SWEEP.LOG", call, {1}, Stream, As(stopped));
  }
  ASSERT_GT(clean.Calls[Getgrouplist], 0);
  FailEachUse("SWEEP.LOG", Getgrouplist, {1}, Stream, As(clean));
}

// Calls whose failure the run does not see: the monotonic clock only paces a terminal's
// hand-overs (a reading that fails makes one due), and a signal not taken over changes no output.
TEST_F(FaultLoop, TheHandOverClockAndTheSignals) {
  for (const Console& console : {Stream, Terminal}) {
    Outcome clean = Run("SWEEP.LOG", {}, console);
    ASSERT_EQ(clean.Status, 0);
    ASSERT_GT(clean.Calls[MonotonicRead], 0);
    ASSERT_GT(clean.Calls[Sigaction], 0);
    for (Call call : {MonotonicRead, Sigaction}) {
      FailEachUse("SWEEP.LOG", call, EveryUse(clean.Calls[call]), console, As(clean));
    }
  }
}

// A standard output that cannot be told to be a terminal is a stream; a terminal whose size
// cannot be read is taken as 80 x 25 at the start, and keeps the size it had at the end.
TEST_F(FaultLoop, TheTerminalProbeAndSize) {
  Outcome stream = Run("SWEEP.LOG", {});
  Outcome terminal = Run("SWEEP.LOG", {}, Terminal);
  Outcome tall = Run("SWEEP.LOG", {}, TallTerminal);
  ASSERT_NE(terminal.Output, stream.Output);
  ASSERT_NE(tall.Output, terminal.Output);
  ASSERT_EQ(terminal.Calls[OutputProbe], 1);
  ASSERT_EQ(tall.Calls[IoctlWindowSize], 2);
  EXPECT_EQ(stream.Calls[IoctlWindowSize], 0);
  FailEachUse("SWEEP.LOG", OutputProbe, {1}, Terminal, As(stream));
  FailEachUse("SWEEP.LOG", InputProbe, {1}, Terminal, As(terminal));
  FailEachUse("SWEEP.LOG", IoctlWindowSize, {1}, TallTerminal, As(terminal));
  FailEachUse("SWEEP.LOG", IoctlWindowSize, {2}, TallTerminal, As(tall));
}

// A failed run at a terminal asks for a key. A standard input that cannot be told to be a
// terminal gets no prompt; settings that cannot be read leave out the wait, and settings that
// cannot be set, or a key that cannot be read, end it. The echo the run silences at its start
// and puts back at its end changes no byte of what it shows, whichever of those calls fails.
TEST_F(FaultLoop, TheKeyPromptOfAFailedRun) {
  Outcome prompted = Run(UnreachableLog, {}, Terminal);
  Outcome unprompted = Run(UnreachableLog, {}, OutputTerminal);
  ASSERT_EQ(prompted.Status, ErrPathNotFound);
  ASSERT_NE(prompted.Output.find(KeyPrompt), std::string::npos);
  ASSERT_EQ(unprompted.Output.find(KeyPrompt), std::string::npos);
  ASSERT_EQ(prompted.Calls[KeyRead], 1);
  // The echo silenced and put back, the key wait's own settings and their return.
  ASSERT_EQ(prompted.Calls[KeyTcgetattr], 2);
  ASSERT_EQ(prompted.Calls[KeyTcsetattr], 4);
  ASSERT_EQ(unprompted.Calls[KeyTcsetattr], 0);
  ASSERT_EQ(prompted.Calls[Nanosleep], 1);
  FailEachUse(UnreachableLog, InputProbe, {1}, Terminal, As(unprompted));
  for (Call call : {Nanosleep, KeyTcgetattr, KeyTcsetattr, KeyRead}) {
    FailEachUse(UnreachableLog, call, EveryUse(prompted.Calls[call]), Terminal, As(prompted));
  }
}

// The report tool's listing is its product: a refused write of it fails the report as a refused
// write of a file fails a run, and the failure line goes to standard error. A write cut short
// is finished by the next. The clock fails it as it fails a run.
TEST_F(FaultLoop, TheListingOfTheReportTool) {
  Program = RunPlainReport;
  Outcome clean = Run("SWEEP.LOG", {});
  ASSERT_EQ(clean.Status, 0);
  ASSERT_EQ(clean.Users, OldUsers);
  ASSERT_EQ(clean.Calls[ConsoleWrite], 1);
  for (int hostError : NamedHostErrors()) {
    int number = ErrorNumberFor(hostError, HostStep::Write);
    std::string what = std::string("listing write: ") + std::strerror(hostError);
    Outcome failed = Run("SWEEP.LOG", {ConsoleWrite, 1, hostError, false});
    SCOPED_TRACE(what);
    EXPECT_EQ(failed.Status, number);
    EXPECT_EQ(failed.Users, OldUsers);
    EXPECT_EQ(failed.Output, FailureLine(number, "1800:0001") + "\n");
  }
  As(clean)(Run("SWEEP.LOG", {ConsoleWrite, 1, 0, true}), "listing write: short");
  Outcome stopped;
  stopped.Status = ErrIllegalFunctionCall;
  stopped.Users = OldUsers;
  stopped.Output = FailureLine(ErrIllegalFunctionCall, "1300:0010") + "\n";
  FailEachUse("SWEEP.LOG", ClockGettime, {1}, Stream, As(stopped));
}

// On a terminal the listing is handed over as the clock makes a hand-over due: a reading that
// fails makes one due, and the terminal gets the same bytes.
TEST_F(FaultLoop, TheListingOnATerminal) {
  Program = RunPlainReport;
  Outcome clean = Run("SWEEP.LOG", {}, Terminal);
  ASSERT_EQ(clean.Status, 0);
  ASSERT_EQ(clean.Output, Run("SWEEP.LOG", {}).Output);
  ASSERT_GT(clean.Calls[MonotonicRead], 0);
  FailEachUse("SWEEP.LOG", MonotonicRead, EveryUse(clean.Calls[MonotonicRead]), Terminal,
              As(clean));
}

// Calls whose failure shortens a wait or loses a signal, and changes nothing else: a pause
// between tries of a log another run holds, and the raise that was to end a run by SIGTERM.
TEST_F(FaultLoop, ThePauseForAHeldLogAndTheSignalRaisedAgain) {
  Arranged.LogLockRefusals = 3;
  Outcome waited = Run("SWEEP.LOG", Arranged);
  ASSERT_EQ(waited.Status, 0);
  ASSERT_EQ(waited.Calls[Nanosleep], 3);
  FailEachUse("SWEEP.LOG", Nanosleep, EveryUse(3), Stream, As(waited));

  Arranged = Fault{};
  Arranged.Terminated = true;
  Outcome clean = Run("SWEEP.LOG", {});
  ASSERT_EQ(clean.Status, 0);
  FailEachUse("SWEEP.LOG", Raise, {1}, Stream, [&clean](const Outcome& outcome,
                                                        const std::string& what) {
    EXPECT_EQ(outcome.Calls[Raise], 1) << what;
    As(clean)(outcome, what);
  });
}

// A user file cut under the last record's flag writes, which grow it again: the growth is found,
// cut back and synced, and the run ends with "Input past end of file". A failed step of that
// reports its own failure, with the file cut back or still grown.
TEST_F(FaultLoop, TheCutBackOfAUserFileCutUnderTheSweep) {
  Arranged.CutUnderTheLastRecord = true;
  Outcome cut = Run("SWEEP.LOG", Arranged);
  ASSERT_EQ(cut.Status, ErrInputPastEnd) << cut.Output;
  ASSERT_EQ(cut.Users, CutBack);
  ASSERT_GT(cut.Calls[Lseek], 0);
  ASSERT_EQ(cut.Calls[Ftruncate], 1);
  ASSERT_EQ(cut.UnsyncedCut, -1) << "the cut-back is not synced";
  for (Call call : {Lseek, Ftruncate, Fdatasync}) {
    FailEachUse("SWEEP.LOG", call, EveryUse(cut.Calls[call]), Stream, CheckCutBack);
  }
}

// A log on a terminal is drained where a disk log is synced.
TEST_F(FaultLoop, TheDrainOfALogOnATerminal) {
  const std::string terminal = OpenTerminalLog();
  Outcome clean = Run(terminal, {});
  Check(clean, "no fault");
  ASSERT_EQ(clean.Calls[Tcdrain], 1);
  EXPECT_EQ(clean.Calls[Fdatasync], 1);  // the user file's
  FailEachUse(terminal, Tcdrain, {1});
}

}  // namespace
