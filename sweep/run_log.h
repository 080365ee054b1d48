// The run log: one five-line entry appended per run through channel 3.
#pragma once

#include "sweep/types.h"

// "NO" in any letter case, or an empty path, means that no run log is written.
bool IsLogWanted(const Text& logPath);

// A log path that names the open user file, in any spelling or through a link, ends the run with
// "File already open" before the sweep writes anything: the entry would land in user records.
// So does, run as root, a link on the way that another account planted (see RaiseIfPlantedLink),
// with "Path/File access error". Any other fault of the path is left to the opening of the log
// after the sweep.
void RaiseIfLogMayNotBeWritten(const Text& logPath);

// Appends the entry to the file or port LogPath names; "NO" in any letter case or an empty path
// means no log.
void AppendRunLog(const Text& logPath, const Text& headerLine, const Text& title,
                  const Text& version, const Text& noticeLine, const Text& deletedText,
                  const Text& lockedText);

// The entry's five lines, each ended by lineEnd.
Text RunLogEntry(const Text& headerLine, const Text& title, const Text& version,
                 const Text& noticeLine, const Text& deletedText, const Text& lockedText,
                 const Text& lineEnd);

// Where the entry would go.
enum class LogTarget { DiskFile, NewDiskFile, CharacterDevice, Fifo, SerialPort };
struct LogForecast {
  LogTarget Target = LogTarget::DiskFile;
  Text HostName;          // the host path, or the serial port's device
  bool LockHeld = false;  // another program holds the file now; the run would wait for it
  bool LockUnsupported = false;  // its file system cannot lock it; the run writes without
};

// Meets the run log as the run's opening and its entry (given with CR LF line ends) would, and
// raises what they would meet: the path, the device names, the kind of file, the access of this
// account, a missing file's creation, the file-size limit and the disk's room. Nothing is
// created, opened for writing or locked; a character device, a FIFO or a serial port is not
// opened at all, so a FIFO's reader and a port's line are not known.
LogForecast ForecastRunLog(const Text& logPath, const Text& diskEntry);

// Opens channel 3 for appending: a disk file positioned after its text (before a Ctrl-Z in its
// last 128 bytes), a character device as it is, or a serial port with its options. Returns the
// line end that target takes: CR LF, or CR alone for a serial port.
Text OpenForAppend(const Text& path);
