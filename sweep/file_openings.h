// The three files of a run and the rules for opening each as its channel: which access is asked
// for in turn, when a missing file is created, and how each refusal is reported.
#pragma once

#include <cstdint>
#include <string>

#include "host/error_numbers.h"

enum ChannelNumber : int { ConfigChannel = 1, UserFileChannel = 2, LogChannel = 3 };

// Run as root, the run follows a symbolic link on the way to the user file or the log only when
// root owns it or its owner owns what it leads to: one that another account planted would make
// root write into a file that is not that account's. Such a link is "Path/File access error".
void RaiseIfPlantedLink(const std::string& path, Location where);

// Opens the existing configuration file (or a file read as it is) for reading only as channel
// 1; never creates it.
void OpenConfigChannel(const std::string& path, Location open, Location attach);

// The steps of opening the user file, each with the location its failure is reported at.
struct UserFileSteps {
  Location Create;            // creating the missing file
  Location Vanished;          // the file gone again after it was created
  Location MissingDirectory;  // a directory of the path missing
  Location Refused;           // any other refusal
  Location Attach;
  Location Lock;
  Location Length;
  Location Missing;           // a file that must be there and is not
};

// Opens the user file as channel 2 with whatever access it grants (read-write, else write-only,
// else read-only), creating it empty when only the file is missing, locks it (exclusively when
// it can be written) and returns its length in bytes. A run that may only read writes nothing.
std::int64_t OpenUserFileChannel(const std::string& path, const UserFileSteps& steps);
// The same opening of a file that must be there already, as one whose records are to be put
// back: a missing file is "File not found", and nothing is created.
std::int64_t OpenExistingUserFileChannel(const std::string& path, const UserFileSteps& steps);
// The same file read-only, locked shared and never created. A missing file in an existing
// directory, which a run would create empty, opens no channel and has the length 0.
std::int64_t OpenUserFileChannelReadOnly(const std::string& path, const UserFileSteps& steps);

// What a preflight finds of the user file with the run's rules, opening it read-only and locking
// it shared: a refusal, or a lock the run's exclusive one would meet, is raised as the run would
// raise it. Nothing is created. A file that grants writing alone, which the run opens write-only,
// is not opened at all.
struct UserFileProbe {
  std::int64_t Length = 0;
  bool Missing = false;  // the run would create it empty
  int WriteRefusal = 0;  // the error number the run's first write would meet; 0 when writable
  int ReadRefusal = 0;   // the error number of its first read, for a file it may only write
};
UserFileProbe ProbeUserFileChannel(const std::string& path, const UserFileSteps& steps);
// The same for OpenExistingUserFileChannel: a missing file is raised as it raises it.
UserFileProbe ProbeExistingUserFileChannel(const std::string& path, const UserFileSteps& steps);

// The steps of opening the run log, each with the location its failure is reported at.
struct LogSteps {
  Location Create;
  Location Vanished;
  Location MissingDirectory;
  Location WriteOnly;  // a log that grants writing but not reading
  Location Refused;
  Location Attach;
  Location RawOutput;  // a terminal named as the log
  Location Lock;
};

// Opens the run log as channel 3 for writing: a disk file read-write (created when missing) and
// locked, waiting up to waitMilliseconds for another run to finish with it, or a character
// device or FIFO as it is, a terminal in raw output. True for a disk file, which the caller
// then positions; a device has no position.
bool OpenLogChannel(const std::string& path, int waitMilliseconds, const LogSteps& steps);

// What a preflight finds of the run log with the run's rules, raising what its opening would
// meet, without creating, opening for writing or locking anything: a disk file is opened
// read-only on channel 3 for its end scan; a character device or FIFO is not opened at all.
struct LogProbe {
  bool Regular = true;    // a disk file; else a character device or a FIFO
  bool Fifo = false;
  bool Missing = false;   // the run would create it
  bool LockHeld = false;  // another opening holds a lock the run would wait for
  bool LockUnsupported = false;  // the file system cannot lock it: the run writes without
};
LogProbe ProbeLogChannel(const std::string& path, const LogSteps& steps);
