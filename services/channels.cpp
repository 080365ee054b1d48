// Channel bookkeeping, the disk buffer and the closing rule.
#include "services/channels.h"

Channel Channels[ChannelCount + 1];

namespace {

// The buffer is emptied and Position moved on before the write, so a write that raises leaves no
// bytes behind to be written twice. With Position 100 and 30 pending bytes, the write goes to 100
// and Position already reads 130.
void HandOver(Channel& channel, Location where) {
  std::string bytes;
  bytes.swap(channel.Pending);
  std::int64_t at = channel.Position;
  channel.Position += static_cast<std::int64_t>(bytes.size());
  WriteHostAt(channel.Descriptor, at, bytes.data(), bytes.size(), where);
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
  // Comes last, so that if this raises, the slot already holds the descriptor and CloseChannel can
  // still release it.
  channel.Identity = IdentifyHostFile(descriptor, where);
}

void WriteChannel(int number, std::string_view bytes, Location where) {
  Channel& channel = Channels[number];
  for (char byte : bytes) {
    if (channel.CharacterDevice) {
      WriteHostNext(channel.Descriptor, &byte, 1, where);
      continue;
    }
    channel.Pending.push_back(byte);
    // Equality is enough, since bytes arrive singly and each hand-over empties the buffer.
    if (channel.Pending.size() == ChannelBufferSize) HandOver(channel, where);
  }
}

void CloseChannel(int number, Location where) {
  Channel& channel = Channels[number];
  if (!channel.Open) return;
  int descriptor = channel.Descriptor;
  try {
    if (!channel.Pending.empty()) HandOver(channel, where);
  } catch (const RunFailure&) {
    // The failed hand-over is final: close without writing again and let the failure go on.
    channel = Channel{};
    DiscardHostFile(descriptor);
    throw;
  }
  // The slot is freed before the close, so a failing close still leaves the channel not open.
  channel = Channel{};
  CloseHostFile(descriptor, where);
}
