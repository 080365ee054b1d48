// The run log: the entry's five lines, the opening rules for appending, the end scan that
// writes over a DOS end-of-file mark, and the serial ports as log targets.
#include "sweep/run_log.h"

#include <algorithm>
#include <cstdint>

#include "host/channels.h"
#include "runtime/paths.h"
#include "runtime/serial_options.h"
#include "runtime/text.h"
#include "sweep/file_openings.h"

namespace {

constexpr Location ResolveLocation{0x1700, 0x0010};
constexpr Location DeviceLocation{0x1700, 0x0014};
constexpr Location SerialOptionsLocation{0x1700, 0x0018};
constexpr Location SerialLocation{0x1700, 0x001C};
constexpr Location SameFileLocation{0x1700, 0x0020};
constexpr Location CreateLocation{0x1700, 0x0024};
constexpr Location VanishedLocation{0x1700, 0x0028};
constexpr Location MissingDirectoryLocation{0x1700, 0x002C};
constexpr Location WriteOnlyLocation{0x1700, 0x0030};
constexpr Location RefusedLocation{0x1700, 0x0034};
constexpr Location AttachLocation{0x1700, 0x0038};
constexpr Location RawOutputLocation{0x1700, 0x003C};
constexpr Location EndScanLocation{0x1700, 0x0040};
constexpr Location LockLocation{0x1700, 0x0044};
constexpr Location RoomWaitLocation{0x1700, 0x0048};
constexpr Location WriteLocation{0x1700, 0x0050};
constexpr Location CloseLocation{0x1700, 0x0060};
constexpr Location SyncLocation{0x1700, 0x0064};

// Runs of other boards that log to the same file append one after another; one that holds the
// log for longer than this is taken to be stuck, and so is the reader of a FIFO log whose pipe
// stays full for as long.
constexpr int LogWaitMilliseconds = 10'000;

constexpr const char* NoLogWord = "NO";
constexpr const char* DiskLineEnd = "\r\n";
constexpr const char* SerialLineEnd = "\r";

// Only the last bytes are looked at: a DOS editor leaves its end-of-file mark at the very end.
constexpr std::int64_t EndScanWidth = 128;

SerialOptions SerialLogOptions(const ResolvedName& resolved) {
  // The options are a text of the configuration, of any length.
  return RaiseIfMemoryRunsOut(ErrOutOfStringSpace, SerialOptionsLocation, [&] {
    return ReadSerialOptions(resolved.Options, SerialOptionsLocation);
  });
}

int SerialPortOf(const ResolvedName& resolved) {
  return resolved.Device == BuiltInDevice::Com1 ? 1 : 2;
}

void OpenSerialLog(const ResolvedName& resolved) {
  OpenSerialChannel(LogChannel, SerialPortOf(resolved), SerialLogOptions(resolved),
                    SerialLocation, AttachLocation);
}

// The built-in devices a log cannot be appended to; every other name goes on to the file system.
void RaiseIfNoLogDevice(const ResolvedName& resolved) {
  if (resolved.Device == BuiltInDevice::Pipe) RaiseError(ErrDeviceUnavailable, DeviceLocation);
  if (resolved.Device != BuiltInDevice::None && resolved.Device != BuiltInDevice::Com1 &&
      resolved.Device != BuiltInDevice::Com2) {
    RaiseError(ErrBadFileMode, DeviceLocation);
  }
}

// The log is the user file under another name, or through a link: writing would land in records.
void RaiseIfAlreadyOpen(const std::string& path) {
  if (IsPathOpenOnAnyChannel(path)) RaiseError(ErrFileAlreadyOpen, SameFileLocation);
}

constexpr LogSteps OpeningSteps{.Create = CreateLocation,
                                .Vanished = VanishedLocation,
                                .MissingDirectory = MissingDirectoryLocation,
                                .WriteOnly = WriteOnlyLocation,
                                .Refused = RefusedLocation,
                                .Attach = AttachLocation,
                                .RawOutput = RawOutputLocation,
                                .Lock = LockLocation};

// The entry starts at the first end-of-file mark among the last bytes, else at the end. The
// bytes from there on, which the entry writes over, are handed to the channel with the start.
std::int64_t ScanEntryStart(char (&tail)[EndScanWidth], std::string_view& replaced) {
  std::int64_t length = ChannelLength(LogChannel, EndScanLocation);
  std::int64_t from = std::max<std::int64_t>(0, length - EndScanWidth);
  std::size_t got = ReadChannelAt(LogChannel, from, tail, static_cast<std::size_t>(length - from),
                                  EndScanLocation);
  const char* mark = std::find(tail, tail + got, EndOfFileMark);
  replaced = {mark, static_cast<std::size_t>(tail + got - mark)};
  return mark == tail + got ? length : from + (mark - tail);
}

void PlaceEntryStart() {
  char tail[EndScanWidth];
  std::string_view replaced;
  std::int64_t start = ScanEntryStart(tail, replaced);
  PlaceChannelAt(LogChannel, start, replaced, EndScanLocation);
}

// A disk log is locked from its end scan to its last byte, so that entries of runs that overlap
// neither land on one another nor interleave. A FIFO whose reader stopped reading would hold the
// run, and the user file's lock with it, for ever: it is waited for no longer than a held log.
void OpenDiskLog(const std::string& path) {
  RaiseIfAlreadyOpen(path);
  if (OpenLogChannel(path, LogWaitMilliseconds, OpeningSteps)) {
    PlaceEntryStart();
  } else {
    LimitChannelWaitForRoom(LogChannel, LogWaitMilliseconds, RoomWaitLocation);
  }
}

}  // namespace

bool IsLogWanted(const Text& logPath) {
  return !logPath.empty() && !UpperCaseFormIs(logPath, NoLogWord);
}

void RaiseIfLogMayNotBeWritten(const Text& logPath) {
  ResolvedName resolved;
  if (!IsLogWanted(logPath) || !ResolvePathIfValid(logPath, resolved) ||
      resolved.Device != BuiltInDevice::None) {
    return;
  }
  RaiseIfAlreadyOpen(resolved.HostPath);
  // The same rule again when the log is opened, for a link planted during the sweep.
  RaiseIfPlantedLink(resolved.HostPath, RefusedLocation);
}

Text OpenForAppend(const Text& path) {
  ResolvedName resolved = ResolvePath(path, ResolveLocation);
  RaiseIfNoLogDevice(resolved);
  if (resolved.Device != BuiltInDevice::None) {
    OpenSerialLog(resolved);
    return SerialLineEnd;
  }
  OpenDiskLog(resolved.HostPath);
  return DiskLineEnd;
}

Text RunLogEntry(const Text& headerLine, const Text& title, const Text& version,
                 const Text& noticeLine, const Text& deletedText, const Text& lockedText,
                 const Text& lineEnd) {
  const Text lines[] = {headerLine, title + version, noticeLine,
                        " Expired Users Deleted   :" + deletedText,
                        " Expired Users Locked Out:" + lockedText};
  Text entry;
  for (const Text& line : lines) entry += line + lineEnd;
  return entry;
}

void AppendRunLog(const Text& logPath, const Text& headerLine, const Text& title,
                  const Text& version, const Text& noticeLine, const Text& deletedText,
                  const Text& lockedText) {
  if (!IsLogWanted(logPath)) return;
  Text lineEnd = OpenForAppend(logPath);
  WriteChannel(LogChannel,
               RunLogEntry(headerLine, title, version, noticeLine, deletedText, lockedText,
                           lineEnd),
               WriteLocation);
  SyncChannel(LogChannel, SyncLocation);
  CloseChannel(LogChannel, CloseLocation);
}

LogForecast ForecastRunLog(const Text& logPath, const Text& diskEntry) {
  ResolvedName resolved = ResolvePath(logPath, ResolveLocation);
  RaiseIfNoLogDevice(resolved);
  LogForecast forecast;
  if (resolved.Device != BuiltInDevice::None) {
    if (!AreHostSerialOptions(SerialLogOptions(resolved))) {
      RaiseError(ErrBadFileName, SerialLocation);
    }
    forecast.Target = LogTarget::SerialPort;
    forecast.HostName = HostSerialDevice(SerialPortOf(resolved));
    return forecast;
  }
  const std::string& path = resolved.HostPath;
  RaiseIfAlreadyOpen(path);
  LogProbe probe = ProbeLogChannel(path, OpeningSteps);
  forecast.HostName = path;
  forecast.LockHeld = probe.LockHeld;
  forecast.LockUnsupported = probe.LockUnsupported;
  if (!probe.Regular) {
    forecast.Target = probe.Fifo ? LogTarget::Fifo : LogTarget::CharacterDevice;
    return forecast;
  }
  forecast.Target = probe.Missing ? LogTarget::NewDiskFile : LogTarget::DiskFile;
  char tail[EndScanWidth];
  std::string_view replaced;
  std::int64_t start = probe.Missing ? 0 : ScanEntryStart(tail, replaced);
  CloseChannel(LogChannel, CloseLocation);
  // The entry, far shorter than the channel's buffer, is handed over whole by the sync.
  std::int64_t end = start + static_cast<std::int64_t>(diskEntry.size());
  std::int64_t limit = HostFileSizeLimit();
  if ((limit >= 0 && end > limit) || !HostHasRoomFor(path, end)) {
    RaiseError(ErrDiskFull, SyncLocation);
  }
  return forecast;
}
