// The channel buffer: when bytes reach the file, and a hand-over that fails is never repeated.
#include "host/channels.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/channel_table.h"
#include "tests/support.h"

namespace {

constexpr Location Here{0x0000, 0x0001};
// Any two channel numbers: the buffer's rules are the same on every channel.
constexpr int LogChannel = 3;
constexpr int UserFileChannel = 2;

class ChannelBuffer : public ScratchDirectoryTest {
 protected:
  int OpenFile(const char* name, int flags = O_RDWR | O_CREAT) {
    return ::open((Root / name).c_str(), flags | O_CLOEXEC, 0644);
  }
};

TEST_F(ChannelBuffer, BytesReachTheFileWhenTheBufferIsFullAndAtTheClose) {
  int descriptor = OpenFile("LOG");
  ASSERT_GE(descriptor, 0);
  AttachChannel(LogChannel, descriptor, HostFileKind::Regular, 10, Here);
  WriteChannel(LogChannel, std::string(ChannelBufferSize - 1, 'a'), Here);
  EXPECT_EQ(fs::file_size(Root / "LOG"), 0u);
  WriteChannel(LogChannel, "bc", Here);
  EXPECT_EQ(fs::file_size(Root / "LOG"), 10 + ChannelBufferSize);
  CloseChannel(LogChannel, Here);
  EXPECT_FALSE(Channels[LogChannel].Open);
  EXPECT_EQ(fs::file_size(Root / "LOG"), 10 + ChannelBufferSize + 1);
}

TEST_F(ChannelBuffer, ADiskChannelsBufferIsMadeWithTheChannel) {
  for (HostFileKind kind :
       {HostFileKind::Regular, HostFileKind::Fifo, HostFileKind::CharacterDevice}) {
    Channels[LogChannel].Pending.shrink_to_fit();  // no buffer left from an earlier opening
    int descriptor = OpenFile("LOG");
    ASSERT_GE(descriptor, 0);
    AttachChannel(LogChannel, descriptor, kind, 0, Here);
    EXPECT_EQ(Channels[LogChannel].Pending.capacity() >= ChannelBufferSize,
              kind != HostFileKind::CharacterDevice);
    CloseChannel(LogChannel, Here);
  }
}

TEST_F(ChannelBuffer, RefusedHandOverClosesTheChannelAtOnce) {
  // /dev/full attached as a disk channel refuses the buffer with "no space".
  int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  AttachChannel(LogChannel, descriptor, HostFileKind::Regular, 0, Here);
  WriteChannel(LogChannel, "entry", Here);
  EXPECT_EQ(ErrorOf([] { CloseChannel(LogChannel, Here); }), ErrDiskFull);
  EXPECT_FALSE(Channels[LogChannel].Open);
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);  // the descriptor is closed
  CloseChannel(LogChannel, Here);               // and a second close writes nothing
}

// A FIFO log whose pipe is full: its reader stopped reading, and the hand-over waits for room no
// longer than the channel allows, then fails as when the reader has gone, leaving the pipe as it
// was; a reader that reads again within the wait gets the whole entry.
TEST_F(ChannelBuffer, AFifoWhosePipeIsFullIsWaitedForNoLongerThanAllowed) {
  constexpr int WaitMilliseconds = 300;
  for (bool readsAgain : {false, true}) {
    SCOPED_TRACE(readsAgain ? "reads again" : "stopped reading");
    fs::remove(Root / "LOG");
    ASSERT_EQ(::mkfifo((Root / "LOG").c_str(), 0600), 0);
    int reader = OpenFile("LOG", O_RDONLY | O_NONBLOCK);
    int filler = OpenFile("LOG", O_WRONLY | O_NONBLOCK);
    int writer = OpenFile("LOG", O_WRONLY);
    ASSERT_GE(reader, 0);
    ASSERT_GE(filler, 0);
    ASSERT_GE(writer, 0);
    const std::string page(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t put = 0; put >= 0; put = ::write(filler, page.data(), page.size())) {
      filled += static_cast<std::size_t>(put);
    }
    ASSERT_EQ(errno, EAGAIN);
    AttachChannel(LogChannel, writer, HostFileKind::Fifo, 0, Here);
    LimitChannelWaitForRoom(LogChannel, WaitMilliseconds, Here);
    WriteChannel(LogChannel, "the entry\r\n", Here);
    std::string received;
    auto drain = [&received, reader] {
      char bytes[65536];
      for (ssize_t got; (got = ::read(reader, bytes, sizeof bytes)) > 0;) {
        received.append(bytes, static_cast<std::size_t>(got));
      }
    };
    std::thread late;
    if (readsAgain) {
      const auto lateBy = std::chrono::milliseconds(WaitMilliseconds / 3);
      late = std::thread([&drain, lateBy] {
        std::this_thread::sleep_for(lateBy);
        drain();
      });
    }
    auto start = std::chrono::steady_clock::now();
    int error = ErrorOf([] { CloseChannel(LogChannel, Here); });
    auto waited = std::chrono::steady_clock::now() - start;
    if (late.joinable()) late.join();
    drain();
    EXPECT_EQ(error, readsAgain ? 0 : ErrDeviceIo);
    EXPECT_FALSE(Channels[LogChannel].Open);
    EXPECT_EQ(received, std::string(filled, 'x') + (readsAgain ? "the entry\r\n" : ""));
    if (!readsAgain) {
      EXPECT_GE(waited, std::chrono::milliseconds(WaitMilliseconds));
    }
    ::close(filler);
    ::close(reader);
  }
}

// The log's FIFO is opened while a reader is there, and the reader goes away before the entry
// is handed over: the write finds no reader (EPIPE, its SIGPIPE ignored as the run ignores it),
// which a FIFO reports as a device that failed.
TEST_F(ChannelBuffer, AFifoWhoseReaderLeavesDuringTheEntryIsADeviceError) {
  ASSERT_EQ(::mkfifo((Root / "LOG").c_str(), 0644), 0);
  int reader = OpenFile("LOG", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  int writer = OpenFile("LOG", O_WRONLY);
  ASSERT_GE(writer, 0);
  AttachChannel(LogChannel, writer, HostFileKind::Fifo, 0, Here);
  WriteChannel(LogChannel, "entry", Here);
  ::close(reader);
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);
  int error = ErrorOf([] { CloseChannel(LogChannel, Here); });
  ::sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(error, ErrDeviceIo);
  EXPECT_FALSE(Channels[LogChannel].Open);
  EXPECT_EQ(::fcntl(writer, F_GETFD), -1);
}

TEST_F(ChannelBuffer, CharacterDeviceTakesEveryByteAsWritten) {
  int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  AttachChannel(LogChannel, descriptor, HostFileKind::CharacterDevice, 0, Here);
  EXPECT_EQ(ErrorOf([] { WriteChannel(LogChannel, "x", Here); }), ErrDeviceIo);
  EXPECT_TRUE(Channels[LogChannel].Pending.empty());
}

// Both kinds of lock on one opening: neither refuses the other, in either order or taken again
// (as while a run waits for a held log), and another opening sees each kind held.
TEST_F(ChannelBuffer, TheOpenFileLockAndTheBsdLockOfOneOpeningHoldTogether) {
  struct Case {
    bool Exclusive;
    bool OtherExclusive;
    HostLock Other;
  };
  for (const Case& c : {Case{true, true, HostLock::Held}, Case{true, false, HostLock::Held},
                        Case{false, true, HostLock::Held}, Case{false, false, HostLock::Taken}}) {
    SCOPED_TRACE(std::to_string(c.Exclusive) + std::to_string(c.OtherExclusive));
    int mine = OpenFile("USERS.DAT");
    int other = OpenFile("USERS.DAT");
    ASSERT_GE(mine, 0);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(mine, (c.Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB), 0);
    EXPECT_EQ(TryLockHostFile(mine, c.Exclusive, Here), HostLock::Taken);
    EXPECT_EQ(TryLockHostFile(mine, c.Exclusive, Here), HostLock::Taken);
    EXPECT_EQ(::flock(other, (c.OtherExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0,
              c.Other == HostLock::Taken);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(other, F_OFD_GETLK, &probe), 0);
    EXPECT_EQ(probe.l_type, c.Exclusive ? F_WRLCK : F_RDLCK);
    ::flock(other, LOCK_UN);
    EXPECT_EQ(TryLockHostFile(other, c.OtherExclusive, Here), c.Other);
    ::close(other);
    ::close(mine);
  }
}

// A file cut short and grown again by a write: where its data ends below the write, in 256-byte
// units. Data is written where the case says, with a hole between the pieces; the write's two
// bytes come last. Real records of zeros are data written as zero bytes: those below the block
// where the growth starts (the one the hole starts after, or the write's own) always stay.
TEST_F(ChannelBuffer, WhereTheDataOfAFileCutAndGrownAgainEnds) {
  using Pieces = std::vector<std::pair<std::int64_t, std::int64_t>>;  // from, to
  struct Case {
    const char* What;
    Pieces Data;
    std::int64_t Write;
    std::int64_t End;
    Pieces Zeros = {};
  };
  const Case cases[] = {
      {"the write in the cut's own block", {{0, 256000}}, 256147, 256000},
      {"a hole up to the write's block", {{0, 15460}}, 25747, 15616},
      {"at a record boundary", {{0, 15360}}, 25747, 15360},
      {"cut to nothing", {}, 25747, 0},
      {"the file's own hole further down", {{0, 8192}, {16384, 20000}}, 40147, 20224},
      {"zero records below a cut in the write's block", {{0, 253440}}, 256147, 253952,
       {{253440, 256000}}},
      {"zero records below a cut before a hole", {{0, 253440}}, 300147, 253952,
       {{253440, 256000}}},
      {"a block of zero records below a cut at a block boundary", {{0, 249856}}, 300147, 253952,
       {{249856, 258048}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove(Root / "USERS.DAT");
    int descriptor = OpenFile("USERS.DAT");
    ASSERT_GE(descriptor, 0);
    for (const auto& [pieces, byte] : {std::pair{c.Data, '\x5a'}, std::pair{c.Zeros, '\0'}}) {
      for (const auto& [from, to] : pieces) {
        std::string bytes(static_cast<std::size_t>(to - from), byte);
        ASSERT_EQ(::pwrite(descriptor, bytes.data(), bytes.size(), from),
                  static_cast<ssize_t>(bytes.size()));
      }
    }
    ASSERT_EQ(::pwrite(descriptor, "\x01\x00", 2, c.Write), 2);
    EXPECT_EQ(HostDataEndBelow(descriptor, c.Write, 256, Here), c.End);
    ::close(descriptor);
  }
}

// The seeks of a file system that keeps no holes: SEEK_HOLE finds the file's end, SEEK_DATA the
// offset asked from.
off_t SeekWithoutHoles(int file, off_t offset, int whence) {
  struct stat status;
  if (whence == SEEK_HOLE && ::fstat(file, &status) == 0) return status.st_size;
  if (whence == SEEK_DATA) return offset;
  return SystemHostCalls.Lseek(file, offset, whence);
}

// A file system that keeps no holes answers SEEK_HOLE with the file's end and writes the zeros
// between the cut and the write out: those in the write's block go, and those below it stay, as
// they may as well be real records of zeros.
TEST_F(ChannelBuffer, WhereTheDataEndsOnAFileSystemThatKeepsNoHoles) {
  int descriptor = OpenFile("USERS.DAT");
  ASSERT_GE(descriptor, 0);
  std::string data(15360, '\x5a');
  data.resize(25747);
  data += std::string("\x01\x00", 2);
  ASSERT_EQ(::pwrite(descriptor, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  const HostCallTable saved = HostCalls;
  HostCalls.Lseek = SeekWithoutHoles;
  std::int64_t end = HostDataEndBelow(descriptor, 25747, 256, Here);
  HostCalls = saved;
  ::close(descriptor);
  EXPECT_EQ(end, 24576);
}

// Cut to nothing on such a file system: every byte below the write is a zero it wrote out, but
// only those of the write's own block go, as those below may as well be real records of zeros.
TEST_F(ChannelBuffer, ACutToNothingOnAFileSystemThatKeepsNoHoles) {
  int descriptor = OpenFile("USERS.DAT");
  ASSERT_GE(descriptor, 0);
  std::string data(25747, '\0');
  data += std::string("\x01\x00", 2);
  ASSERT_EQ(::pwrite(descriptor, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  const HostCallTable saved = HostCalls;
  HostCalls.Lseek = SeekWithoutHoles;
  std::int64_t end = HostDataEndBelow(descriptor, 25747, 256, Here);
  HostCalls = saved;
  ::close(descriptor);
  EXPECT_EQ(end, 24576);
}

TEST_F(ChannelBuffer, IdentityFindsTheSameFileThroughALink) {
  int descriptor = OpenFile("USERS.DAT");
  ASSERT_GE(descriptor, 0);
  AttachChannel(UserFileChannel, descriptor, HostFileKind::Regular, 0, Here);
  fs::create_hard_link(Root / "USERS.DAT", Root / "OTHER");
  HostFileIdentity identity;
  ASSERT_TRUE(IdentifyHostPath((Root / "OTHER").string(), identity));
  EXPECT_TRUE(IsOpenOnAnyChannel(identity));
  CloseChannel(UserFileChannel, Here);
  EXPECT_FALSE(IsOpenOnAnyChannel(identity));
  EXPECT_FALSE(IdentifyHostPath((Root / "NONE").string(), identity));
}

}  // namespace
