// The numbered file channels of a run: 1 the configuration file, 2 the user file, 3 the run log.
// A disk channel gathers written bytes in a 512-byte buffer that is handed over when it is full
// and when the channel is closed; a character device takes every byte as it is written. Every
// opening is made here, with its fallbacks, so that the program's logic sees only channels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/errors.h"
#include "host/serial_options.h"

enum ChannelNumber : int { ConfigChannel = 1, UserFileChannel = 2, LogChannel = 3 };
inline constexpr int ChannelCount = 3;
inline constexpr std::size_t ChannelBufferSize = 512;

// Each of standard input, output and error that is closed is opened on /dev/null, so that no
// file the program opens later lands on descriptor 0, 1 or 2 and takes the screen's bytes or
// the report. False when that cannot be done: the program cannot start.
bool OpenMissingStandardDescriptors();

// Opens the existing configuration file for reading only as channel 1; never creates it.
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
};

// Opens the user file as channel 2 with whatever access it grants (read-write, else write-only,
// else read-only), creating it empty when only the file is missing, locks it (exclusively when
// it can be written) and returns its length in bytes. A run that may only read writes nothing.
std::int64_t OpenUserFileChannel(const std::string& path, const UserFileSteps& steps);
// The same file read-only, locked shared and never created. A missing file in an existing
// directory, which a run would create empty, opens no channel and has the length 0.
std::int64_t OpenUserFileChannelReadOnly(const std::string& path, const UserFileSteps& steps);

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
// Serial port 1 or 2 as channel 3 with its options.
void OpenSerialLogChannel(int port, const SerialOptions& options, Location serial,
                          Location attach);

// Whether the file a path names, in any spelling or through a link, is open on any channel.
bool IsPathOpenOnAnyChannel(const std::string& path);
bool IsChannelOpen(int number);

// The length of the channel's file; 0 for a device.
std::int64_t ChannelLength(int number, Location where);
// Where the next sequential write of a disk channel goes.
void PlaceChannelAt(int number, std::int64_t position);

// Sequential output: buffered on a disk channel, one byte per write on a character device.
void WriteChannel(int number, std::string_view bytes, Location where);
// One sequential read of up to count bytes; 0 at the end of the data.
std::size_t ReadChannelNext(int number, void* into, std::size_t count, Location where);

// Direct positioned transfers, nothing cached: the user file's fields.
std::size_t ReadChannelAt(int number, std::int64_t offset, void* into, std::size_t count,
                          Location where);
// A write the file refuses or takes only in part closes the channel at once, before the failure
// travels on, so that nothing is written to it again.
void WriteChannelAt(int number, std::int64_t offset, std::string_view bytes, Location where);

// Hands over the pending bytes and, when anything was written, puts them on the medium (a
// terminal or serial port is drained instead), so that they survive a power cut.
void SyncChannel(int number, Location where);

// Hands over the pending bytes, then closes; a closed channel is left alone. When the file takes
// the bytes only in part the channel is closed at once and the failure raised, so its buffer is
// never written twice.
void CloseChannel(int number, Location where);
