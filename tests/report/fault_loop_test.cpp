// A small sweep run in a child process with one host call failing through the table of host
// calls: every use of each call in turn, with every host error the errno table names and, for a
// write, with the write taken only in part. The report, the status and the user file's bytes
// must tell the same story each time; for a console call, the story of a run it does not stop.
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
#include <vector>

#include "runtime/errors.h"
#include "runtime/fatal.h"
#include "host/host_calls.h"
#include "host/host_errors.h"
#include "report/report.h"
#include "sweep/run.h"
#include "sweep/user_file.h"
#include "tests/support.h"

namespace {

// The file layer's calls, then the console's and the clock's: a write to standard output or
// error, the key read from standard input, the terminal probes and settings of the standard
// handles, the real-time and the monotonic clock; then the lookups of names (the status of a
// path, a link's target, the current directory, a directory's entries), the pause while the log
// is held, the signal raised again once the terminal is handed back, and a terminal's drain.
// A file's BSD lock, and the seek and truncation of a file cut back after a cut under the run,
// belong to the file layer; the status of a link, to the lookups.
enum Call {
  Open, Openat, Read, Pread, Write, Pwrite, Fstat, Fcntl, Flock, Lseek, Ftruncate, Fdatasync, Fsync,
  Close,
  ConsoleWrite, KeyRead, InputProbe, OutputProbe, WindowSize, KeyTcgetattr, KeyTcsetattr,
  Sigaction, ClockRead, LocalTime, MonotonicRead,
  Stat, Lstat, Readlink, Fstatat, Readlinkat, Getcwd, Getdents64, Nanosleep, Raise, Tcdrain, GetpwuidR, Getgrouplist, Setgroups, Setresgid, Setresuid,
  CallCount
};
constexpr const char* CallNames[CallCount] = {
    "open", "openat", "read", "pread", "write", "pwrite", "fstat", "fcntl", "flock", "lseek", "ftruncate",
    "fdatasync", "fsync", "close",
    "console write", "key read", "isatty(0)", "isatty(1)", "window size", "key tcgetattr",
    "key tcsetattr", "sigaction", "clock_gettime", "localtime_r", "monotonic clock",
    "stat", "lstat", "readlink", "fstatat", "readlinkat", "getcwd", "getdents64", "nanosleep", "raise", "tcdrain", "getpwuid_r", "getgrouplist",
    "setgroups", "setresgid", "setresuid"};
using CallCounts = std::array<long, CallCount>;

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

CallCounts& Seen = Told.Calls;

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

int IsTerminal(int descriptor) {
  if (descriptor > STDOUT_FILENO) return SystemHostCalls.Isatty(descriptor);
  bool input = descriptor == STDIN_FILENO;
  if (Fails(input ? InputProbe : OutputProbe)) return 0;
  if (input ? Shown.InputTerminal : Shown.OutputTerminal) return 1;
  return SystemHostCalls.Isatty(descriptor);
}

int ReadWindowSize(int descriptor, struct winsize* size) {
  if (Fails(WindowSize)) return -1;
  if (!Shown.OutputTerminal) return SystemHostCalls.IoctlWindowSize(descriptor, size);
  *size = winsize{Shown.Rows, Shown.Columns, 0, 0};
  return 0;
}

int ReadClock(clockid_t clock, struct timespec* now) {
  if (clock == CLOCK_REALTIME) {
    return Fails(ClockRead) ? -1 : SystemHostCalls.ClockGettime(clock, now);
  }
  if (Fails(MonotonicRead)) return -1;
  if (!Shown.OutputTerminal) return SystemHostCalls.ClockGettime(clock, now);
  static time_t seconds = 0;
  *now = timespec{++seconds, 0};
  return 0;
}

HostCallTable FaultyCalls() {
  HostCallTable calls = SystemHostCalls;
  calls.Open = [](const char* path, int flags, mode_t mode) {
    return Fails(Open) ? -1 : SystemHostCalls.Open(path, flags, mode);
  };
  calls.Openat = [](int directory, const char* name, int flags, mode_t mode) {
    return Fails(Openat) ? -1 : SystemHostCalls.Openat(directory, name, flags, mode);
  };
  calls.Read = [](int descriptor, void* into, size_t count) {
    if (Fails(descriptor == STDIN_FILENO ? KeyRead : Read)) return ssize_t{-1};
    return SystemHostCalls.Read(descriptor, into, count);
  };
  calls.Pread = [](int descriptor, void* into, size_t count, off_t offset) {
    return Fails(Pread) ? ssize_t{-1} : SystemHostCalls.Pread(descriptor, into, count, offset);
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
  calls.Fstat = [](int descriptor, struct stat* status) {
    return Fails(Fstat) ? -1 : SystemHostCalls.Fstat(descriptor, status);
  };
  calls.Fcntl = [](int descriptor, int command, int argument) {
    return Fails(Fcntl) ? -1 : SystemHostCalls.Fcntl(descriptor, command, argument);
  };
  calls.FcntlLock = [](int descriptor, int command, struct flock* lock) {
    if (Fails(Fcntl)) return -1;
    // The user file's lock is the first; the log's come after it.
    static int locks = 0;
    if (++locks > 1 && locks <= 1 + Planned.LogLockRefusals) {
      errno = EAGAIN;
      return -1;
    }
    return SystemHostCalls.FcntlLock(descriptor, command, lock);
  };
  calls.Flock = [](int descriptor, int operation) {
    return Fails(Flock) ? -1 : SystemHostCalls.Flock(descriptor, operation);
  };
  calls.Lseek = [](int descriptor, off_t offset, int whence) {
    return Fails(Lseek) ? off_t{-1} : SystemHostCalls.Lseek(descriptor, offset, whence);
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
    return SystemHostCalls.Tcgetattr(descriptor, settings);
  };
  calls.Tcsetattr = [](int descriptor, int when, const struct termios* settings) {
    if (descriptor == STDIN_FILENO) return SetKeySettings(settings);
    return SystemHostCalls.Tcsetattr(descriptor, when, settings);
  };
  calls.Sigaction = [](int signal, const struct sigaction* action, struct sigaction* saved) {
    return Fails(Sigaction) ? -1 : SystemHostCalls.Sigaction(signal, action, saved);
  };
  calls.ClockGettime = ReadClock;
  calls.LocaltimeR = [](const time_t* seconds, struct tm* local) {
    return Fails(LocalTime) ? nullptr : SystemHostCalls.LocaltimeR(seconds, local);
  };
  calls.Stat = [](const char* path, struct stat* status) {
    return Fails(Stat) ? -1 : SystemHostCalls.Stat(path, status);
  };
  calls.Lstat = [](const char* path, struct stat* status) {
    return Fails(Lstat) ? -1 : SystemHostCalls.Lstat(path, status);
  };
  calls.Readlink = [](const char* path, char* into, size_t count) {
    return Fails(Readlink) ? ssize_t{-1} : SystemHostCalls.Readlink(path, into, count);
  };
  calls.Fstatat = [](int directory, const char* name, struct stat* status, int flags) {
    return Fails(Fstatat) ? -1 : SystemHostCalls.Fstatat(directory, name, status, flags);
  };
  calls.Readlinkat = [](int directory, const char* name, char* into, size_t count) {
    return Fails(Readlinkat) ? ssize_t{-1}
                             : SystemHostCalls.Readlinkat(directory, name, into, count);
  };
  calls.Getcwd = [](char* into, size_t count) {
    return Fails(Getcwd) ? nullptr : SystemHostCalls.Getcwd(into, count);
  };
  calls.Getdents64 = [](int descriptor, void* into, size_t count) {
    return Fails(Getdents64) ? ssize_t{-1} : SystemHostCalls.Getdents64(descriptor, into, count);
  };
  // How long a pause lasts tells nothing of a run's story: the loop's runs do not wait it out.
  calls.Nanosleep = [](const struct timespec*, struct timespec*) {
    return Fails(Nanosleep) ? -1 : 0;
  };
  calls.Raise = [](int signal) { return Fails(Raise) ? -1 : SystemHostCalls.Raise(signal); };
  calls.Tcdrain = [](int descriptor) {
    return Fails(Tcdrain) ? -1 : SystemHostCalls.Tcdrain(descriptor);
  };
  calls.GetpwuidR = [](uid_t user, struct passwd* entry, char* buffer, size_t size,
                       struct passwd** found) {
    return Fails(GetpwuidR) ? Planned.HostError
                            : SystemHostCalls.GetpwuidR(user, entry, buffer, size, found);
  };
  // A list too short for the account's groups, as getgrouplist reports it.
  calls.Getgrouplist = [](const char* user, gid_t group, gid_t* groups, int* count) {
    return Fails(Getgrouplist) ? -1 : SystemHostCalls.Getgrouplist(user, group, groups, count);
  };
  calls.Setgroups = [](size_t count, const gid_t* groups) {
    return Fails(Setgroups) ? -1 : SystemHostCalls.Setgroups(count, groups);
  };
  calls.Setresgid = [](gid_t real, gid_t effective, gid_t saved) {
    return Fails(Setresgid) ? -1 : SystemHostCalls.Setresgid(real, effective, saved);
  };
  calls.Setresuid = [](uid_t real, uid_t effective, uid_t saved) {
    return Fails(Setresuid) ? -1 : SystemHostCalls.Setresuid(real, effective, saved);
  };
  return calls;
}

struct Outcome {
  int Status = -1;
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

class FaultLoop : public ScratchDirectoryTest {
 protected:
  void LayOut(const std::string& logPath) {
    fs::remove(Root / CreatedLog);
    if (logPath == DanglingLog && !fs::is_symlink(Root / DanglingLog)) {
      fs::create_symlink(CreatedLog, Root / DanglingLog);
    }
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
    LayOut(logPath);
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
    EXPECT_EQ(got, static_cast<ssize_t>(sizeof told)) << std::strerror(readError);
    Outcome outcome;
    outcome.Calls = told.Calls;
    outcome.LostAt = told.LostAt;
    outcome.LostCount = told.LostCount;
    outcome.UnsyncedCut = told.UnsyncedCut;
    outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    HostCalls = FaultyCalls();
    int status = Program();
    HostCalls = SystemHostCalls;
    bool sent = ::write(counts, &Told, sizeof Told) == sizeof Told;
    ::_exit(sent ? status : 253);
  }

  // The program the child runs: the sweep, or the report tool with its plain listing.
  int (*Program)() = RunSweep;
  // What every planned fault of the test comes with: a held log, a signal.
  Fault Arranged;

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

  // Every planned use of the call, failed with each named host error, and cut for a write. The
  // console's and the clock's calls are told apart from the file calls only by failing or not:
  // each named error fails their first and last use, and one error in turn each use between.
  // Whatever fails, a file the run cut short (a cut-back, or a torn entry put back) is synced
  // after the cut, unless that sync is what fails.
  void FailEachUse(const std::string& logPath, Call call, const std::vector<long>& uses,
                   const Console& console = Stream, const Checker& check = Check) {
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
      bool everyError = call < ConsoleWrite || at == 0 || at + 1 == uses.size();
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

// One test per file call, so that they run side by side.
class FaultLoopOfFileCalls : public FaultLoop, public ::testing::WithParamInterface<Call> {};

TEST_P(FaultLoopOfFileCalls, EveryUseInARunWithADiskLog) {
  const Call call = GetParam();
  Outcome clean = Run("SWEEP.LOG", {});
  ASSERT_EQ(clean.Status, 0) << clean.Output;
  ASSERT_EQ(clean.Users, UserFileStates().back());
  if (call == Pwrite || call == Fdatasync || call == Flock) {
    EXPECT_GT(clean.Calls[call], 0);
  }
  FailEachUse("SWEEP.LOG", call, EveryUse(clean.Calls[call]));
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultLoopOfFileCalls,
                         ::testing::Values(Open, Openat, Read, Pread, Pwrite, Fstat, Fcntl, Flock,
                                           Fdatasync, Fsync, Close),
                         [](const auto& call) { return std::string(CallNames[call.param]); });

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
  EXPECT_EQ(clean.Calls[ClockRead], 1);
  EXPECT_EQ(clean.Calls[LocalTime], 1);
  for (auto [call, location] : {std::pair{ClockRead, "1300:0010"}, {LocalTime, "1300:0011"}}) {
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
  ASSERT_EQ(tall.Calls[WindowSize], 2);
  EXPECT_EQ(stream.Calls[WindowSize], 0);
  FailEachUse("SWEEP.LOG", OutputProbe, {1}, Terminal, As(stream));
  FailEachUse("SWEEP.LOG", InputProbe, {1}, Terminal, As(terminal));
  FailEachUse("SWEEP.LOG", WindowSize, {1}, TallTerminal, As(terminal));
  FailEachUse("SWEEP.LOG", WindowSize, {2}, TallTerminal, As(tall));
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
  FailEachUse("SWEEP.LOG", ClockRead, {1}, Stream, As(stopped));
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

// A name is looked up before it is opened: the current directory anchors a relative name, a
// directory's entries give each component its spelling, a dangling link's target is the log to
// create, and the same-file test asks for the status of the log's path. A lookup that fails
// stops the run with its report, or leaves the name as it was written. One test per log, so
// that the three run side by side.
class FaultLoopOfLookups : public FaultLoop, public ::testing::WithParamInterface<const char*> {};

TEST_P(FaultLoopOfLookups, EveryLookupOfARun) {
  const char* logPath = GetParam();
  Outcome clean = Run(logPath, {});
  ASSERT_EQ(clean.Users, UserFileStates().back());
  ASSERT_GT(clean.Calls[Getcwd], 0);
  ASSERT_GT(clean.Calls[Fstatat], 0);
  if (std::string(logPath) == DanglingLog) {
    ASSERT_GT(clean.Calls[Readlinkat], 0);
  }
  for (Call call : {Stat, Lstat, Readlink, Fstatat, Readlinkat, Getcwd}) {
    FailEachUse(logPath, call, EveryUse(clean.Calls[call]));
  }
  long reads = clean.Calls[Getdents64];
  ASSERT_GT(reads, 2);
  FailEachUse(logPath, Getdents64, {1, reads / 2, reads});
}

INSTANTIATE_TEST_SUITE_P(Logs, FaultLoopOfLookups,
                         ::testing::Values("SWEEP.LOG", DanglingLog, UnreachableLog),
                         [](const auto& log) { return std::to_string(log.index); });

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
  const std::string kept = UserFileStates()[4].substr(0, 2 * UserRecordSize);
  ASSERT_EQ(cut.Status, ErrInputPastEnd) << cut.Output;
  ASSERT_EQ(cut.Users, kept);
  ASSERT_GT(cut.Calls[Lseek], 0);
  ASSERT_EQ(cut.Calls[Ftruncate], 1);
  ASSERT_EQ(cut.UnsyncedCut, -1) << "the cut-back is not synced";
  const std::string grown =
      kept + std::string(LockWordOffset, '\0') + std::string("\x01\x00\x01\x00", 4);
  Checker reported = [&](const Outcome& outcome, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_NE(outcome.Status, 0);
    EXPECT_NE(outcome.Output.find(ErrorText(outcome.Status) + " in module QALSW100"),
              std::string::npos) << outcome.Output;
    EXPECT_TRUE(outcome.Users == kept || outcome.Users == grown);
  };
  for (Call call : {Lseek, Ftruncate, Fdatasync}) {
    FailEachUse("SWEEP.LOG", call, EveryUse(cut.Calls[call]), Stream, reported);
  }
}

// A log on a terminal is drained where a disk log is synced.
TEST_F(FaultLoop, TheDrainOfALogOnATerminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  // Each run's entry is read off, so that the terminal never fills.
  Checker drained = [master](const Outcome& outcome, const std::string& what) {
    char bytes[4096];
    while (::read(master, bytes, sizeof bytes) > 0) {
    }
    Check(outcome, what);
  };
  Outcome clean = Run(terminal, {});
  drained(clean, "no fault");
  ASSERT_EQ(clean.Calls[Tcdrain], 1);
  EXPECT_EQ(clean.Calls[Fdatasync], 1);  // the user file's
  FailEachUse(terminal, Tcdrain, {1}, Stream, drained);
  ::close(master);
}

}  // namespace
