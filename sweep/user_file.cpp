// The user file: finding and opening MWORK\USERS.DAT as channel 2, counting its whole records,
// and the positioned transfers of the four fields the sweep touches.
#include "sweep/user_file.h"

#include "services/channels.h"
#include "services/paths.h"

namespace {

constexpr Location ResolveLocation{0x1400, 0x0010};
constexpr Location DeviceLocation{0x1400, 0x0014};
constexpr Location CreateLocation{0x1400, 0x0020};
constexpr Location VanishedLocation{0x1400, 0x0024};
constexpr Location MissingDirectoryLocation{0x1400, 0x0028};
constexpr Location RefusedLocation{0x1400, 0x002C};
constexpr Location AttachLocation{0x1400, 0x0030};
constexpr Location LengthLocation{0x1400, 0x0034};
constexpr Location LockLocation{0x1400, 0x0038};
constexpr Location SyncLocation{0x1400, 0x003C};
constexpr Location ExpiryLocation{0x1400, 0x0040};
constexpr Location LevelLocation{0x1400, 0x0044};
constexpr Location LockReadLocation{0x1400, 0x0048};
constexpr Location DeleteReadLocation{0x1400, 0x004C};
constexpr Location LockWriteLocation{0x1400, 0x0050};
constexpr Location DeleteWriteLocation{0x1400, 0x0054};

constexpr const char* UserFileName = "MWORK\\USERS.DAT";

// The completed directory replaces the configured one for the rest of the run. The path's texts
// grow with the configured directory.
std::string UserFileHostPath(SweepConfig& config) {
  ResolvedName resolved = RaiseIfMemoryRunsOut(ErrOutOfStringSpace, ResolveLocation, [&config] {
    if (config.BbsDirectory.empty() || config.BbsDirectory.back() != '\\') {
      config.BbsDirectory.push_back('\\');
    }
    return ResolvePath(config.BbsDirectory + UserFileName, ResolveLocation);
  });
  if (resolved.Device == BuiltInDevice::Pipe) RaiseError(ErrDeviceUnavailable, DeviceLocation);
  if (resolved.Device != BuiltInDevice::None) RaiseError(ErrBadFileMode, DeviceLocation);
  return resolved.HostPath;
}

// Whatever access the file grants is taken: a later transfer it does not allow fails then. When
// only reading is granted, the reason writing was refused is kept for that later failure.
HostOpen OpenWithFallbacks(const std::string& path, int& writeRefusal) {
  writeRefusal = 0;
  HostOpen opened = OpenHostFile(path, HostAccess::ReadWrite, HostKinds::RegularOnly);
  if (opened.Refusal != HostRefusal::Other) return opened;
  opened = OpenHostFile(path, HostAccess::WriteOnly, HostKinds::RegularOnly);
  if (opened.Refusal != HostRefusal::Other) return opened;
  writeRefusal = opened.HostError;
  return OpenHostFile(path, HostAccess::ReadOnly, HostKinds::RegularOnly);
}

void RaiseRefusal(const HostOpen& opened) {
  if (opened.Refusal == HostRefusal::DirectoryMissing) {
    RaiseError(ErrPathNotFound, MissingDirectoryLocation);
  }
  if (opened.Refusal == HostRefusal::FileMissing) RaiseError(ErrFileNotFound, VanishedLocation);
  RaiseOpenFailure(opened.HostError, false, RefusedLocation);
}

// The lock is taken before the length is measured: a sweep or a report that holds the file
// stops this run before it reads or writes anything.
std::int64_t AttachUserFile(int descriptor, bool exclusive) {
  AttachChannel(UserFileChannel, descriptor, false, 0, AttachLocation);
  LockChannel(UserFileChannel, exclusive, 0, LockLocation);
  return HostFileLength(descriptor, LengthLocation) / UserRecordSize;
}

// Every field lies inside a whole record, so a read that comes back short means the file was
// cut under the run: going on would count the missing records as expired and write them back.
void ReadField(std::int64_t offset, void* into, std::size_t count, Location where) {
  if (ReadChannelAt(UserFileChannel, offset, into, count, where) != count) {
    RaiseError(ErrInputPastEnd, where);
  }
}

std::int16_t ReadWord(std::int64_t offset, Location where) {
  unsigned char bytes[2];
  ReadField(offset, bytes, sizeof bytes, where);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8));
}

void WriteWord(std::int64_t offset, std::int16_t value, Location where) {
  auto bits = static_cast<std::uint16_t>(value);
  const char bytes[2] = {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
  WriteChannelAt(UserFileChannel, offset, {bytes, sizeof bytes}, where);
}

}  // namespace

std::int64_t OpenUserFile(SweepConfig& config) {
  std::string path = UserFileHostPath(config);
  int writeRefusal;
  HostOpen opened = OpenWithFallbacks(path, writeRefusal);
  if (opened.Refusal == HostRefusal::FileMissing) {
    CreateEmptyHostFile(path, CreateLocation);
    opened = OpenWithFallbacks(path, writeRefusal);
  }
  if (opened.Refusal != HostRefusal::None) RaiseRefusal(opened);
  // A descriptor open for reading only can hold only a shared lock; such a run writes nothing.
  std::int64_t recordCount = AttachUserFile(opened.Descriptor, writeRefusal == 0);
  Channels[UserFileChannel].WriteRefusal = writeRefusal;
  return recordCount;
}

std::int64_t OpenUserFileReadOnly(SweepConfig& config) {
  std::string path = UserFileHostPath(config);
  HostOpen opened = OpenHostFile(path, HostAccess::ReadOnly, HostKinds::RegularOnly);
  // A run would create the missing file empty: there is nothing to look at, and nothing is made.
  if (opened.Refusal == HostRefusal::FileMissing) return 0;
  if (opened.Refusal != HostRefusal::None) RaiseRefusal(opened);
  return AttachUserFile(opened.Descriptor, false);
}

void SyncUserFile() { SyncChannel(UserFileChannel, SyncLocation); }

Text ReadExpiryText(std::int64_t recordBase) {
  char bytes[ExpiryReadWidth];
  return Text(ReadExpiryField(recordBase, bytes));
}

std::string_view ReadExpiryField(std::int64_t recordBase, char (&into)[ExpiryReadWidth]) {
  ReadField(recordBase + ExpiryTextOffset, into, sizeof into, ExpiryLocation);
  return {into, ExpiryTextWidth};
}

std::int16_t ReadSecurityLevel(std::int64_t recordBase) {
  return ReadWord(recordBase + SecurityLevelOffset, LevelLocation);
}

std::int16_t ReadLockWord(std::int64_t recordBase) {
  return ReadWord(recordBase + LockWordOffset, LockReadLocation);
}

std::int16_t ReadDeleteWord(std::int64_t recordBase) {
  return ReadWord(recordBase + DeleteWordOffset, DeleteReadLocation);
}

void WriteLockWord(std::int64_t recordBase, std::int16_t value) {
  WriteWord(recordBase + LockWordOffset, value, LockWriteLocation);
}

void WriteDeleteWord(std::int64_t recordBase, std::int16_t value) {
  WriteWord(recordBase + DeleteWordOffset, value, DeleteWriteLocation);
}
