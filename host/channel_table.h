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
  // A character device takes one byte a write; a FIFO takes its buffer in one write, which the
  // kernel keeps whole beside other writers' up to PIPE_BUF bytes; a disk file positioned writes.
  HostFileKind Kind = HostFileKind::Regular;
  std::int64_t Position = 0;  // file offset of the first pending byte
  std::string Pending;
  // The file's bytes from where the sequential writes began to its end as it was, which they
  // overwrite: a hand-over that fails puts them back, so that no torn entry is left.
  bool Restorable = false;
  std::int64_t WritesStart = 0;
  std::string Overwritten;
  // The last run of adjoining positioned writes, to tell when one grew the file back after it
  // was cut short under the run.
  std::int64_t WrittenStart = 0;
  std::int64_t WrittenEnd = 0;
  HostFileIdentity Identity;
  bool RestoreOutput = false;  // a terminal switched to raw output gets its flags back at the close
  std::uint64_t SavedOutputFlags = 0;
  // The host error that refused write access when the file was opened, if it was opened for
  // reading only: a write the channel then cannot make fails for that reason (a read-only file
  // system is the write-protected disk), not for the read-only descriptor.
  int WriteRefusal = 0;
  bool Written = false;  // bytes went to the file since it was opened or last synced
  // How long a hand-over to a FIFO that writes without waiting waits for room in its pipe.
  int RoomWaitMilliseconds = 0;
};

// Indexed by channel number; slot 0 is unused.
extern Channel Channels[ChannelCount + 1];

// The descriptor's form of AttachOpenedFile.
void AttachChannel(int number, int descriptor, HostFileKind kind, std::int64_t position,
                   Location where);
// Whether a file with this identity is open on any channel.
bool IsOpenOnAnyChannel(const HostFileIdentity& identity);
