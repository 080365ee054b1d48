// Channel bookkeeping, the openings offered for a channel, the disk buffer and the closing rule.
#include "host/channels.h"

#include <algorithm>

#include "host/channel_table.h"
#include "host/host_account.h"
#include "host/host_clock.h"
#include "host/host_errors.h"

// Keeps one record per channel number in a shared table, and each function here finds its
// descriptor and state through that record. Sequential bytes gather in Pending and leave through
// HandOver, while positioned transfers go straight to the descriptor and leave Pending and
// Position alone. Attaching resets a record, so locks, placement and wait limits are set after it.
// A failed write goes through RaiseFailedWrite, which empties the record before it raises, so a
// later CloseChannel finds nothing to do.
Channel Channels[ChannelCount + 1];

namespace {

// The channel is forgotten and its file closed without a word: a failure is already on its way.
void DropChannel(int number) {
  // The descriptor is copied out first, because the reset puts -1 in its place.
  int descriptor = Channels[number].Descriptor;
  Channels[number] = Channel{};
  DiscardHostFile(descriptor);
}

[[noreturn]] void RaiseFailedWrite(int number, const HostWrite& put, Location where) {
  const Channel& channel = Channels[number];
  // The refusal kept from the opening replaces the write's own error only when that error is a
  // read-only refusal; others, such as a full disk, are reported as they are.
  int hostError = IsReadOnlyRefusal(put.HostError) && channel.WriteRefusal != 0
                      ? channel.WriteRefusal
                      : put.HostError;
  // A write taken in part without a host error has 0 here and counts as a full disk.
  int error = hostError != 0 ? ErrorNumberFor(hostError, HostStep::Write) : ErrDiskFull;
  // A FIFO fails as a device does: its reader has gone, or has left its pipe full for as long as
  // the channel waits for room.
  if (channel.Kind == HostFileKind::Fifo) error = ErrDeviceIo;
  if (channel.Restorable) {
    // The file as it was before the sequential writes, so far as they reached.
    std::string_view overwritten = channel.Overwritten;
    std::int64_t oldEnd = channel.WritesStart + static_cast<std::int64_t>(overwritten.size());
    std::int64_t reached = channel.Position + static_cast<std::int64_t>(put.Taken);
    // Only bytes that were really overwritten are put back. With WritesStart 1000 and 24 old
    // bytes, oldEnd is 1024: a first write that stops after 10 bytes reaches 1010 and puts back
    // 10, while one that reaches 1612 puts back all 24.
    std::int64_t kept = std::min(reached, oldEnd) - channel.WritesStart;
    RestoreHostFile(channel.Descriptor, oldEnd, channel.WritesStart,
                    overwritten.substr(0, static_cast<std::size_t>(kept)));
  }
  // The record goes only now, since the restore above still reads its descriptor and Overwritten
  // through references.
  DropChannel(number);
  RaiseError(error, where);
}

// Makes the attempt every few milliseconds until it succeeds or waitMilliseconds have passed;
// false when the time ran out. The pauses are counted, so that a faked clock cannot stop them.
template <typename Attempt>
bool RetriedFor(int waitMilliseconds, Attempt attempt) {
  constexpr int PauseMilliseconds = 10;
  // The attempt comes before the time check, so a wait of 0 still makes one attempt. A wait of 25
  // makes four, at 0, 10, 20 and 30, because the pauses are whole.
  for (int waited = 0;; waited += PauseMilliseconds) {
    if (attempt()) return true;
    if (waited >= waitMilliseconds) return false;
    PauseHost(PauseMilliseconds);
  }
}

void HandOver(int number, Location where) {
  Channel& channel = Channels[number];
  HostWrite put;
  if (channel.Kind == HostFileKind::Fifo) {
    // The result can be ignored: when time runs out, put still holds the last refusal, and the
    // check below raises it.
    RetriedFor(channel.RoomWaitMilliseconds, [&channel, &put] {
      put = WriteHostInOne(channel.Descriptor, channel.Pending.data(), channel.Pending.size());
      return !IsNoRoomYetRefusal(put.HostError);
    });
  } else {
    put = WriteHostAt(channel.Descriptor, channel.Position, channel.Pending.data(),
                      channel.Pending.size());
  }
  if (put.HostError != 0 || put.Taken != channel.Pending.size()) {
    RaiseFailedWrite(number, put, where);
  }
  // Position moves only after the whole buffer was taken; RaiseFailedWrite counts from the old
  // value to find how far a failed write reached.
  channel.Position += static_cast<std::int64_t>(channel.Pending.size());
  channel.Pending.clear();
  channel.Written = true;
}

}  // namespace

void AttachChannel(int number, int descriptor, HostFileKind kind, std::int64_t position,
                   Location where) {
  Channel& channel = Channels[number];
  channel = Channel{};
  // Open and Descriptor are set before the steps that can raise, so that CloseChannel can still
  // close the file after a failure.
  channel.Open = true;
  channel.Descriptor = descriptor;
  channel.Kind = kind;
  channel.Position = position;
  channel.Identity = IdentifyHostFile(descriptor, where);
  // A buffer is made with the channel, so that writing never asks for memory.
  if (kind != HostFileKind::CharacterDevice) {
    RaiseIfMemoryRunsOut(ErrOutOfMemory, where,
                         [&channel] { channel.Pending.reserve(ChannelBufferSize); });
  }
}

void AttachOpenedFile(int number, const HostOpen& opened, Location where, int writeRefusal) {
  AttachChannel(number, opened.Descriptor, opened.Kind, 0, where);
  // Set after AttachChannel, whose reset would wipe it.
  Channels[number].WriteRefusal = writeRefusal;
}

void BecomeOwnerOfChannelFile(int number, Location where) {
  BecomeOwnerOfConfig(Channels[number].Descriptor, where);
}

void OpenSerialChannel(int number, int port, const SerialOptions& options, Location serial,
                       Location attach) {
  int descriptor = OpenHostSerialPort(port, options, serial);
  AttachChannel(number, descriptor, HostFileKind::CharacterDevice, 0, attach);
}

bool IsOpenOnAnyChannel(const HostFileIdentity& identity) {
  for (int number = 1; number <= ChannelCount; ++number) {
    // A closed record still holds a default identity, so Open is tested first.
    if (Channels[number].Open && Channels[number].Identity == identity) return true;
  }
  return false;
}

HostLock ProbeChannelLock(int number, Location where) {
  return ProbeHostLock(Channels[number].Descriptor, where);
}

bool LockChannel(int number, bool exclusive, int waitMilliseconds, Location where) {
  HostLock lock = HostLock::Held;
  // Only Held is tried again. Any other answer ends the wait at once, and the return value then
  // tells Taken from a file that cannot be locked.
  if (!RetriedFor(waitMilliseconds, [number, exclusive, where, &lock] {
        lock = TryLockHostFile(Channels[number].Descriptor, exclusive, where);
        return lock != HostLock::Held;
      })) {
    RaiseError(ErrPermissionDenied, where);
  }
  return lock == HostLock::Taken;
}

void LimitChannelWaitForRoom(int number, int waitMilliseconds, Location where) {
  Channel& channel = Channels[number];
  if (channel.Kind != HostFileKind::Fifo) return;
  StopHostWritesWaiting(channel.Descriptor, where);
  channel.RoomWaitMilliseconds = waitMilliseconds;
}

bool IsChannelTerminal(int number) { return IsHostTerminal(Channels[number].Descriptor); }

void SwitchChannelToRawOutput(int number, Location where) {
  Channel& channel = Channels[number];
  channel.SavedOutputFlags = SetHostRawOutput(channel.Descriptor, where);
  // Set only once the old flags are saved, so that the close never restores flags that were not
  // read.
  channel.RestoreOutput = true;
}

void WriteChannel(int number, std::string_view bytes, Location where) {
  Channel& channel = Channels[number];
  for (char byte : bytes) {
    if (channel.Kind == HostFileKind::CharacterDevice) {
      WriteHostNext(channel.Descriptor, &byte, 1, where);
      channel.Written = true;
      continue;
    }
    channel.Pending.push_back(byte);
    // Handing over at exactly 512 bytes keeps Pending within its reserved size. From an empty
    // buffer, 1000 bytes make one hand-over and leave 488 pending.
    if (channel.Pending.size() == ChannelBufferSize) HandOver(number, where);
  }
}

bool IsPathOpenOnAnyChannel(const std::string& path) {
  HostFileIdentity identity;
  return IdentifyHostPath(path, identity) && IsOpenOnAnyChannel(identity);
}

bool IsChannelOpen(int number) { return Channels[number].Open; }

std::int64_t ChannelLength(int number, Location where) {
  return HostFileLength(Channels[number].Descriptor, where);
}

void PlaceChannelAt(int number, std::int64_t position, std::string_view overwritten,
                    Location where) {
  Channel& channel = Channels[number];
  // Pending must be empty here, since Position is the offset of its first byte.
  channel.Position = position;
  channel.WritesStart = position;
  RaiseIfMemoryRunsOut(ErrOutOfMemory, where,
                       [&channel, overwritten] { channel.Overwritten = overwritten; });
  // Marked last: if the copy runs out of memory, no later failure restores from an incomplete
  // record.
  channel.Restorable = true;
}

std::size_t ReadChannelNext(int number, void* into, std::size_t count, Location where) {
  return ReadHostNext(Channels[number].Descriptor, into, count, where);
}

std::size_t ReadChannelAt(int number, std::int64_t offset, void* into, std::size_t count,
                          Location where) {
  return ReadHostAt(Channels[number].Descriptor, offset, into, count, where);
}

void WriteChannelAt(int number, std::int64_t offset, std::string_view bytes, Location where) {
  Channel& channel = Channels[number];
  HostWrite put = WriteHostAt(channel.Descriptor, offset, bytes.data(), bytes.size());
  if (put.HostError != 0 || put.Taken != bytes.size()) RaiseFailedWrite(number, put, where);
  channel.Written = true;
  // A write that starts where the last one ended extends the run; any other starts a new one. Two
  // bytes at 147 and two at 149 give a run from 147 to 151, and a write at 403 then starts afresh.
  if (offset != channel.WrittenEnd) channel.WrittenStart = offset;
  channel.WrittenEnd = offset + static_cast<std::int64_t>(bytes.size());
}

bool CutBackGrowth(int number, std::int64_t unit, Location where) {
  // A WrittenEnd of 0 means that no positioned write has put bytes in the file, so there is no
  // growth to cut.
  const Channel& channel = Channels[number];
  // The positioned writes land inside the file as it was opened, so a file that ends where the
  // last of them ends was cut short and then grown again by them.
  if (channel.WrittenEnd == 0 || HostFileLength(channel.Descriptor, where) != channel.WrittenEnd) {
    return false;
  }
  TruncateHostFile(channel.Descriptor,
                   HostDataEndBelow(channel.Descriptor, channel.WrittenStart, unit, where), where);
  SyncHostFile(channel.Descriptor, where);
  return true;
}

void SyncChannel(int number, Location where) {
  Channel& channel = Channels[number];
  // The hand-over comes first because it sets Written, which decides whether a sync is needed.
  if (!channel.Pending.empty()) HandOver(number, where);
  if (!channel.Written) return;
  SyncHostFile(channel.Descriptor, where);
  // Cleared after the sync, so that one that raises leaves the bytes marked as unsynced.
  channel.Written = false;
}

void CloseChannel(int number, Location where) {
  if (!Channels[number].Open) return;
  if (!Channels[number].Pending.empty()) HandOver(number, where);
  // The record is copied and emptied before the close, so that a failure raised there cannot lead
  // to a second close of the same descriptor.
  Channel channel = Channels[number];
  Channels[number] = Channel{};
  bool restored =
      !channel.RestoreOutput || RestoreHostOutput(channel.Descriptor, channel.SavedOutputFlags);
  CloseHostFile(channel.Descriptor, where);
  // A failed restore is raised only after the descriptor is closed; if the close itself raises,
  // that error is the one reported.
  if (!restored) RaiseError(ErrDeviceIo, where);
}
