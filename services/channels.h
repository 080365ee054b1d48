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
};

// Indexed by channel number; slot 0 is unused.
extern Channel Channels[ChannelCount + 1];

void AttachChannel(int number, int descriptor, bool characterDevice, std::int64_t position,
                   Location where);
void WriteChannel(int number, std::string_view bytes, Location where);
// Hands over the pending bytes, then closes. When the file takes them only in part the channel
// is closed at once and the failure raised, so its buffer is never written twice.
void CloseChannel(int number, Location where);
