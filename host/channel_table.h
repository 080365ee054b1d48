// The channels' own records, seen only inside host/: the descriptor behind each channel and
// what its opening found out about the file.
#pragma once

#include <cstdint>
#include <string>

#include "host/channels.h"
#include "host/error_numbers.h"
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

// The descriptor's form of AttachOpenedFile.
void AttachChannel(int number, int descriptor, bool characterDevice, std::int64_t position,
                   Location where);
// Whether a file with this identity is open on any channel.
bool IsOpenOnAnyChannel(const HostFileIdentity& identity);
