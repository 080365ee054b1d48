// One run from start to end: configuration, clock, screen, user file, sweep, run log, close.
#include "sweep/run.h"

#include <new>

#include "host/channels.h"
#include "host/host_files.h"
#include "runtime/fatal.h"
#include "runtime/number_text.h"
#include "sweep/calendar.h"
#include "sweep/config.h"
#include "sweep/run_log.h"
#include "sweep/screen.h"
#include "sweep/sweep_users.h"
#include "sweep/user_file.h"

namespace {

constexpr Location CloseAllLocation{0x1100, 0x000B};
constexpr Location MemoryLocation{0x1100, 0x0007};

void SweepOnce() {
  SweepConfig config = ReadSweepConfig();
  Today today = TakeToday();
  ShowBanner(Title, Version, NoticeLine);
  HandOverScreen();
  std::int64_t recordCount = OpenUserFile(config);
  RaiseIfLogMayNotBeWritten(config.LogPath);
  SweepCounters counters;
  DrawProgressFrame();
  SweepUsers(recordCount, config, today.TodayNumber, counters);
  RaiseIfCutUnderTheSweep();
  // The flag words are on the disk before the log entry can claim them.
  SyncUserFile();
  Text deletedText = NumberText(static_cast<float>(counters.DeletedCount));
  Text lockedText = NumberText(static_cast<float>(counters.LockedCount));
  HandOverScreen();
  AppendRunLog(config.LogPath, today.HeaderLine, Title, Version, NoticeLine, deletedText,
               lockedText);
  CloseEveryOpenChannel();
  FollowTerminalSize();
  ClearScreen();
}

}  // namespace

void CloseEveryOpenChannel() {
  for (int channel = 1; channel <= ChannelCount; ++channel) CloseChannel(channel, CloseAllLocation);
}

int RunSweep() {
  if (!OpenMissingStandardDescriptors()) return CouldNotStartStatus;
  ConsoleProbe console = StartRun();
  // Each end hands the screen's last bytes over first: the report and the bytes that hand the
  // terminal back come after them.
  try {
    StartConsole(console);
    SweepOnce();
  } catch (const RunFailure& failure) {
    HandOverScreen();
    return FailRun(failure, console);
  } catch (const std::bad_alloc&) {
    HandOverScreen();
    return FailRun(RunFailure{ErrOutOfMemory, MemoryLocation}, console);
  } catch (...) {
    HandOverScreen();
    return FailUnexpectedly("qalsweep");
  }
  HandOverScreen();
  return EndRun(console);
}
