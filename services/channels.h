// The numbered file channels of a run: 1 the configuration file, 2 the user file, 3 the run log.
// A disk channel gathers written bytes in a 512-byte buffer that is handed over when it is full
// and when the channel is closed; a character device takes every byte as it is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/errors.h"
#include "services/host_files.h"

enum ChannelNumber : int { ConfigChannel = 1, UserFileChannel = 2, LogChannel = 3 };
inline constexpr int ChannelCount = 3;
inline constexpr std::size_t ChannelBufferSize = 512;

struct Channel {
  bool Open = false;
  int Descriptor = -1;
  bool CharacterDevice = false;
  std::int64_t Position = 0;  // file offset of the first pending byte
  std::string Pending;
  HostFileIdentity Identity;
  bool RestoreOutput = false;  // a terminal switched to raw output gets its flags back at the close
  std::uint64_t SavedOutputFlags = 0;
  // The host error that refused write access when the file was opened, if it was opened for
  // reading only: a write the channel then cannot make fails for that reason (a read-only file
  // system is the write-protected disk), not for the read-only descriptor.
  int WriteRefusal = 0;
  bool Written = false;  // bytes went to the file since it was opened or last synced
};

// Indexed by channel number; slot 0 is unused.
extern Channel Channels[ChannelCount + 1];

// Makes the channel's buffer too: no memory for it is "Out of memory", with the file already on
// the channel for the closing path to close.
void AttachChannel(int number, int descriptor, bool characterDevice, std::int64_t position,
                   Location where);
// Whether a file with this identity is open on any channel.
bool IsOpenOnAnyChannel(const HostFileIdentity& identity);
// Locks the channel's whole file against every other opening: exclusive for a channel that
// writes, shared for one that only reads. A lock held elsewhere that is not released within
// waitMilliseconds is a lock violation, "Permission denied".
void LockChannel(int number, bool exclusive, int waitMilliseconds, Location where);

// Switches the terminal behind a channel to raw output until the channel is closed.
void SwitchChannelToRawOutput(int number, Location where);

// Sequential output: buffered on a disk channel, one byte per write on a character device.
void WriteChannel(int number, std::string_view bytes, Location where);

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
