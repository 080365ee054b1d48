// The channels' own records, seen only inside host/: the descriptor behind each channel and
// what its opening found out about the file.
#pragma once

#include <cstdint>
#include <string>

#include "host/channels.h"
#include "runtime/errors.h"
#include "host/host_files.h"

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
