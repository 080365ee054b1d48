// A transfer that a signal interrupts (EINTR) before it moved a byte is made again: the caller
// gets the bytes as if nothing had happened, and no failure is raised.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/host_calls.h"
#include "host/host_files.h"
#include "tests/support.h"

namespace {

// The fixture replaces four transfer entries of the global HostCalls table with ones that fail the
// first call and pass later calls to SystemHostCalls. Each test then runs a transfer on a ten-byte
// file and expects the right bytes and a count of two: the interrupted call and its repeat. The
// entries share one counter, so it must be zero before each transfer.
constexpr Location Here{0x0000, 0x0002};

// Each transfer's first call is interrupted; the calls made are counted.
int Calls = 0;

// Counts the call before deciding: the first makes Calls 1 and sets errno for the caller's -1, the
// second makes it 2 and goes through.
bool Interrupted() {
  if (++Calls > 1) return false;
  errno = EINTR;
  return true;
}

class InterruptedTransfer : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    Saved = HostCalls;
    // The table holds plain function pointers, so these lambdas capture nothing and keep their
    // state in Calls.
    HostCalls.Read = [](int descriptor, void* into, size_t count) {
      return Interrupted() ? ssize_t{-1} : SystemHostCalls.Read(descriptor, into, count);
    };
    HostCalls.Pread = [](int descriptor, void* into, size_t count, off_t offset) {
      return Interrupted() ? ssize_t{-1} : SystemHostCalls.Pread(descriptor, into, count, offset);
    };
    HostCalls.Write = [](int descriptor, const void* from, size_t count) {
      return Interrupted() ? ssize_t{-1} : SystemHostCalls.Write(descriptor, from, count);
    };
    HostCalls.Pwrite = [](int descriptor, const void* from, size_t count, off_t offset) {
      return Interrupted() ? ssize_t{-1}
                           : SystemHostCalls.Pwrite(descriptor, from, count, offset);
    };
    WriteBytes(Root / "FILE", "0123456789");
    Descriptor = ::open((Root / "FILE").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(Descriptor, 0);
    // Makes the test's own first transfer the interrupted one, whatever the set-up did.
    Calls = 0;
  }
  void TearDown() override {
    // The table is global, so without this the interrupting entries would stay in place for later
    // tests.
    HostCalls = Saved;
    ::close(Descriptor);
    ScratchDirectoryTest::TearDown();
  }

  int Descriptor = -1;

 private:
  HostCallTable Saved;
};

TEST_F(InterruptedTransfer, APositionedRead) {
  char bytes[4];
  EXPECT_EQ(ReadHostAt(Descriptor, 3, bytes, sizeof bytes, Here), sizeof bytes);
  EXPECT_EQ(std::string(bytes, sizeof bytes), "3456");
  EXPECT_EQ(Calls, 2);
}

TEST_F(InterruptedTransfer, ASequentialRead) {
  char bytes[4];
  EXPECT_EQ(ReadHostNext(Descriptor, bytes, sizeof bytes, Here), sizeof bytes);
  EXPECT_EQ(std::string(bytes, sizeof bytes), "0123");
  EXPECT_EQ(Calls, 2);
}

TEST_F(InterruptedTransfer, APositionedWrite) {
  // Offset 8 with two bytes replaces "89", so the file keeps its length of ten.
  HostWrite put = WriteHostAt(Descriptor, 8, "ab", 2);
  EXPECT_EQ(put.Taken, 2u);
  EXPECT_EQ(put.HostError, 0);
  EXPECT_EQ(Calls, 2);
  EXPECT_EQ(ReadBytes(Root / "FILE"), "01234567ab");
}

TEST_F(InterruptedTransfer, SequentialWrites) {
  EXPECT_EQ(ErrorOf([this] { WriteHostNext(Descriptor, "ab", 2, Here); }), 0);
  EXPECT_EQ(Calls, 2);
  // Without this reset the next write would be call 3 and would not be interrupted.
  Calls = 0;
  HostWrite put = WriteHostInOne(Descriptor, "cd", 2);
  EXPECT_EQ(put.Taken, 2u);
  EXPECT_EQ(put.HostError, 0);
  EXPECT_EQ(Calls, 2);
  // An interrupted write leaves the file offset alone, so "ab" lands at 0 and "cd" follows at 2.
  EXPECT_EQ(ReadBytes(Root / "FILE"), "abcd456789");
}

}  // namespace
