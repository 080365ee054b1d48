// Channel bookkeeping, the openings offered for a channel, the disk buffer and the closing rule.
#include "host/channels.h"

#include "host/channel_table.h"
#include "host/host_errors.h"

Channel Channels[ChannelCount + 1];

namespace {

// The channel is forgotten and its file closed without a word: a failure is already on its way.
void DropChannel(int number) {
  int descriptor = Channels[number].Descriptor;
  Channels[number] = Channel{};
  DiscardHostFile(descriptor);
}

[[noreturn]] void RaiseFailedWrite(int number, const HostWrite& put, Location where) {
  int hostError = IsReadOnlyRefusal(put.HostError) && Channels[number].WriteRefusal != 0
                      ? Channels[number].WriteRefusal
                      : put.HostError;
  DropChannel(number);
  RaiseError(hostError != 0 ? ErrorNumberFor(hostError, HostStep::Write) : ErrDiskFull, where);
}

void HandOver(int number, Location where) {
  Channel& channel = Channels[number];
  HostWrite put = WriteHostAt(channel.Descriptor, channel.Position, channel.Pending.data(),
                              channel.Pending.size());
  if (put.HostError != 0 || put.Taken != channel.Pending.size()) {
    RaiseFailedWrite(number, put, where);
  }
  channel.Position += static_cast<std::int64_t>(channel.Pending.size());
  channel.Pending.clear();
  channel.Written = true;
}

}  // namespace

void AttachChannel(int number, int descriptor, bool characterDevice, std::int64_t position,
                   Location where) {
  Channel& channel = Channels[number];
  channel = Channel{};
  channel.Open = true;
  channel.Descriptor = descriptor;
  channel.CharacterDevice = characterDevice;
  channel.Position = position;
  channel.Identity = IdentifyHostFile(descriptor, where);
  // A disk channel's buffer is made with the channel, so that writing never asks for memory.
  if (!characterDevice) {
    RaiseIfMemoryRunsOut(ErrOutOfMemory, where,
                         [&channel] { channel.Pending.reserve(ChannelBufferSize); });
  }
}

void AttachOpenedFile(int number, const HostOpen& opened, Location where, int writeRefusal) {
  AttachChannel(number, opened.Descriptor, opened.Kind != HostFileKind::Regular, 0, where);
  Channels[number].WriteRefusal = writeRefusal;
}

void OpenSerialChannel(int number, int port, const SerialOptions& options, Location serial,
                       Location attach) {
  int descriptor = OpenHostSerialPort(port, options, serial);
  AttachChannel(number, descriptor, true, 0, attach);
}

bool IsOpenOnAnyChannel(const HostFileIdentity& identity) {
  for (int number = 1; number <= ChannelCount; ++number) {
    if (Channels[number].Open && Channels[number].Identity == identity) return true;
  }
  return false;
}

void LockChannel(int number, bool exclusive, int waitMilliseconds, Location where) {
  constexpr int PauseMilliseconds = 10;
  int waited = 0;
  while (!TryLockHostFile(Channels[number].Descriptor, exclusive, where)) {
    if (waited >= waitMilliseconds) RaiseError(ErrPermissionDenied, where);
    PauseHost(PauseMilliseconds);
    waited += PauseMilliseconds;
  }
}

bool IsChannelTerminal(int number) { return IsHostTerminal(Channels[number].Descriptor); }

void SwitchChannelToRawOutput(int number, Location where) {
  Channel& channel = Channels[number];
  channel.SavedOutputFlags = SetHostRawOutput(channel.Descriptor, where);
  channel.RestoreOutput = true;
}

void WriteChannel(int number, std::string_view bytes, Location where) {
  Channel& channel = Channels[number];
  for (char byte : bytes) {
    if (channel.CharacterDevice) {
      WriteHostNext(channel.Descriptor, &byte, 1, where);
      channel.Written = true;
      continue;
    }
    channel.Pending.push_back(byte);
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

void PlaceChannelAt(int number, std::int64_t position) { Channels[number].Position = position; }

std::size_t ReadChannelNext(int number, void* into, std::size_t count, Location where) {
  return ReadHostNext(Channels[number].Descriptor, into, count, where);
}

std::size_t ReadChannelAt(int number, std::int64_t offset, void* into, std::size_t count,
                          Location where) {
  return ReadHostAt(Channels[number].Descriptor, offset, into, count, where);
}

void WriteChannelAt(int number, std::int64_t offset, std::string_view bytes, Location where) {
  HostWrite put = WriteHostAt(Channels[number].Descriptor, offset, bytes.data(), bytes.size());
  if (put.HostError != 0 || put.Taken != bytes.size()) RaiseFailedWrite(number, put, where);
  Channels[number].Written = true;
}

void SyncChannel(int number, Location where) {
  Channel& channel = Channels[number];
  if (!channel.Pending.empty()) HandOver(number, where);
  if (!channel.Written) return;
  SyncHostFile(channel.Descriptor, where);
  channel.Written = false;
}

void CloseChannel(int number, Location where) {
  if (!Channels[number].Open) return;
  if (!Channels[number].Pending.empty()) HandOver(number, where);
  Channel channel = Channels[number];
  Channels[number] = Channel{};
  bool restored =
      !channel.RestoreOutput || RestoreHostOutput(channel.Descriptor, channel.SavedOutputFlags);
  CloseHostFile(channel.Descriptor, where);
  if (!restored) RaiseError(ErrDeviceIo, where);
}
