// The numbered file channels of a run, 1 to 3, each an open file with its buffer. A disk channel
// gathers written bytes in a 512-byte buffer that is handed over when it is full and when the
// channel is closed; a character device takes every byte as it is written. What each channel
// holds, and the rules for opening it, belong to the program: this layer offers the openings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/error_numbers.h"
#include "host/host_files.h"
#include "host/serial_options.h"

inline constexpr int ChannelCount = 3;
inline constexpr std::size_t ChannelBufferSize = 512;

// Attaches a file the host opened as the channel, with its buffer: no memory for that is "Out
// of memory", with the file already on the channel for the closing path to close. A character
// device takes its bytes one write at a time, a FIFO its buffer in one write. writeRefusal is
// the host error that refused write access to a file opened for reading only: a write the
// channel then cannot make fails for that reason (a read-only file system is the
// write-protected disk), not for the read-only descriptor.
void AttachOpenedFile(int number, const HostOpen& opened, Location where, int writeRefusal = 0);
// Run as root, the process becomes the account that owns the channel's file, or refuses a file
// of root's that others may write: see BecomeOwnerOfConfig.
void BecomeOwnerOfChannelFile(int number, Location where);
// Serial port 1 or 2 as the channel, with its options.
void OpenSerialChannel(int number, int port, const SerialOptions& options, Location serial,
                       Location attach);

// Locks the channel's whole file against every other opening, with an open-file lock and a BSD
// lock (see TryLockHostFile): exclusive for a channel that writes, shared for one that only
// reads. A lock held elsewhere that is not released within waitMilliseconds is a lock
// violation, "Permission denied". False when the file system cannot lock the file.
bool LockChannel(int number, bool exclusive, int waitMilliseconds, Location where);
// What an exclusive lock of the channel's whole file would meet now, beside the channel's own:
// Held when another opening holds a lock of either kind on any part of it.
HostLock ProbeChannelLock(int number, Location where);
// A FIFO channel's writes stop waiting for room: a hand-over that finds its pipe full tries
// again until waitMilliseconds have passed, and then fails as a write refused by its reader
// does. Any other kind of channel is left as it is.
void LimitChannelWaitForRoom(int number, int waitMilliseconds, Location where);
bool IsChannelTerminal(int number);
// Switches the terminal behind a channel to raw output until the channel is closed.
void SwitchChannelToRawOutput(int number, Location where);

// Whether the file a path names, in any spelling or through a link, is open on any channel.
bool IsPathOpenOnAnyChannel(const std::string& path);
bool IsChannelOpen(int number);

// The length of the channel's file; 0 for a device.
std::int64_t ChannelLength(int number, Location where);
// Where the next sequential write of a disk channel goes, and the file's bytes from there to its
// end, which those writes overwrite: a hand-over that fails part way cuts the file back to what
// it was and puts them back, so that a torn entry is never left behind.
void PlaceChannelAt(int number, std::int64_t position, std::string_view overwritten,
                    Location where);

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
// A file cut short under the run, which the channel's last positioned writes grew back with a
// hole, is cut back to where its data ends (less whole units of zeros the cut left in its last
// block: see HostDataEndBelow) and synced. True when it was so grown; false when the file ends
// anywhere but where those writes end.
bool CutBackGrowth(int number, std::int64_t unit, Location where);

// Hands over the pending bytes and, when anything was written, puts them on the medium (a
// terminal or serial port is drained instead), so that they survive a power cut.
void SyncChannel(int number, Location where);

// Hands over the pending bytes, then closes; a closed channel is left alone. When the file takes
// the bytes only in part the channel is closed at once and the failure raised, so its buffer is
// never written twice.
void CloseChannel(int number, Location where);
