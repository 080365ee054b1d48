// The user file: finding and opening MWORK\USERS.DAT as channel 2, counting its whole records,
// and the positioned transfers of the four fields the sweep touches.
#include "sweep/user_file.h"

#include <algorithm>
#include <utility>

#include "host/channels.h"
#include "runtime/paths.h"
#include "sweep/file_openings.h"

namespace {

// Each step that can fail has its own Location here, no two alike, so an error tells which step
// raised it. The two flag-word writes share WriteWord but pass different ones.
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
constexpr Location LockWriteLocation{0x1400, 0x0050};
constexpr Location DeleteWriteLocation{0x1400, 0x0054};
constexpr Location FieldsLocation{0x1400, 0x0058};
constexpr Location CutBackLocation{0x1400, 0x005C};
constexpr Location SweepEndLocation{0x1400, 0x0060};
constexpr Location MissingLocation{0x1400, 0x0064};


std::string UserFileHostPath(const SweepConfig& config) {
  return ResolveUserFile(config).HostPath;
}

// The three openings and the two probes take this same table, so an error found by a forecast
// carries the location that the opening would give it.
constexpr UserFileSteps OpeningSteps{.Create = CreateLocation,
                                     .Vanished = VanishedLocation,
                                     .MissingDirectory = MissingDirectoryLocation,
                                     .Refused = RefusedLocation,
                                     .Attach = AttachLocation,
                                     .Lock = LockLocation,
                                     .Length = LengthLocation,
                                     .Missing = MissingLocation};

// Every field lies inside a whole record, so a read that comes back short means the file was
// cut under the run: going on would count the missing records as expired and write them back.
// A cut between the last record's reads and its writes has let those writes grow the file again,
// past a hole of zeros that would read as users: that growth is cut back first.
void ReadField(std::int64_t offset, void* into, std::size_t count, Location where) {
  if (ReadChannelAt(UserFileChannel, offset, into, count, where) != count) {
    // This must come before the raise, which leaves the function. Its result is not needed: a
    // short read is an error whether or not there was growth to cut back.
    CutBackGrowth(UserFileChannel, UserRecordSize, CutBackLocation);
    RaiseError(ErrInputPastEnd, where);
  }
}

std::int16_t WordAt(const char* bytes) {
  // Going through unsigned char matters where char is signed: a low byte of 0xFF would otherwise
  // widen to -1 and swamp the high byte.
  auto low = static_cast<unsigned char>(bytes[0]);
  auto high = static_cast<unsigned char>(bytes[1]);
  // The low byte comes first: 2C 01 gives 0x012C, or 300, and FF FF gives -1.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
}

void WriteWord(std::int64_t offset, std::int16_t value, Location where) {
  // Shifting the unsigned bits keeps the sign out of the high byte. -2 is 0xFFFE and goes out as
  // FE FF, which WordAt reads back as -2.
  auto bits = static_cast<std::uint16_t>(value);
  const char bytes[2] = {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
  WriteChannelAt(UserFileChannel, offset, {bytes, sizeof bytes}, where);
}

// The write's refusal, or a write that would end past the file-size limit, which cuts it there or
// refuses it: the disk is full for it.
void ForecastWordWrite(const UserFileForecast& forecast, std::int64_t offset, Location where) {
  constexpr std::int64_t FlagWordWidth = 2;
  // A refusal is tested before the limit, so a file that cannot be written gives its own error
  // number even when the limit would stop the write too.
  if (forecast.WriteRefusal != 0) RaiseError(forecast.WriteRefusal, where);
  // A negative limit means none, while 0 is a real limit. A write ending exactly on the limit
  // passes: the first record's delete word ends at 149 + 2 = 151, so a limit of 151 lets it
  // through and 150 does not.
  if (forecast.SizeLimit >= 0 && offset + FlagWordWidth > forecast.SizeLimit) {
    RaiseError(ErrDiskFull, where);
  }
}

UserFileForecast ForecastOfProbe(std::string hostPath, const UserFileProbe& probe) {
  UserFileForecast forecast;
  forecast.HostPath = std::move(hostPath);
  // The same division as in the openings, so the forecast and the run agree on the number of
  // records.
  forecast.RecordCount = probe.Length / UserRecordSize;
  forecast.Missing = probe.Missing;
  forecast.WriteRefusal = probe.WriteRefusal;
  forecast.ReadRefusal = probe.ReadRefusal;
  forecast.SizeLimit = HostFileSizeLimit();
  return forecast;
}

}  // namespace

Text ConfiguredUserFileName(const SweepConfig& config) {
  // No separator is added, so a directory that does not end in one runs into MWORK: "C:\BBS" would
  // give "C:\BBSMWORK\USERS.DAT".
  return config.BbsDirectory + "MWORK\\USERS.DAT";
}

// The path's texts grow with the configured directory.
ResolvedName ResolveUserFile(const SweepConfig& config) {
  ResolvedName resolved = RaiseIfMemoryRunsOut(ErrOutOfStringSpace, ResolveLocation, [&config] {
    // Both the joining of the name and its resolving happen inside the lambda, so memory running
    // out in either becomes the same error.
    return ResolvePath(ConfiguredUserFileName(config), ResolveLocation);
  });
  // The pipe has to be tested first, since the next test would catch it as well and raise the
  // other error.
  if (resolved.Device == BuiltInDevice::Pipe) RaiseError(ErrDeviceUnavailable, DeviceLocation);
  if (resolved.Device != BuiltInDevice::None) RaiseError(ErrBadFileMode, DeviceLocation);
  return resolved;
}

std::int64_t OpenUserFile(const SweepConfig& config) {
  // The opening returns a length in bytes. The division drops a partial record at the end: 1000
  // bytes give 3 records, and the last 232 bytes are not counted.
  return OpenUserFileChannel(UserFileHostPath(config), OpeningSteps) / UserRecordSize;
}

std::int64_t OpenExistingUserFile(const SweepConfig& config) {
  return OpenExistingUserFileChannel(UserFileHostPath(config), OpeningSteps) / UserRecordSize;
}

std::int64_t OpenUserFileReadOnly(const SweepConfig& config) {
  return OpenUserFileChannelReadOnly(UserFileHostPath(config), OpeningSteps) / UserRecordSize;
}

void RaiseIfCutUnderTheSweep() {
  // Unlike ReadField, this raises only when something was cut back. No read follows the last
  // record's writes, so without this check their growth would go unnoticed.
  if (CutBackGrowth(UserFileChannel, UserRecordSize, CutBackLocation)) {
    RaiseError(ErrInputPastEnd, SweepEndLocation);
  }
}

UserFileForecast ForecastUserFile(const SweepConfig& config) {
  std::string hostPath = UserFileHostPath(config);
  // The path is copied, not moved: the two arguments may be evaluated in either order, and a move
  // could empty the string before the probe reads it.
  return ForecastOfProbe(hostPath, ProbeUserFileChannel(hostPath, OpeningSteps));
}

UserFileForecast ForecastExistingUserFile(const SweepConfig& config) {
  std::string hostPath = UserFileHostPath(config);
  return ForecastOfProbe(hostPath, ProbeExistingUserFileChannel(hostPath, OpeningSteps));
}

void ForecastRecordReads(const UserFileForecast& forecast) {
  // With no whole record there is nothing to read, so a refusal of reading does not matter. The
  // location is the expiry text's because that is a record's first read.
  if (forecast.ReadRefusal != 0 && forecast.RecordCount > 0) {
    RaiseError(forecast.ReadRefusal, ExpiryLocation);
  }
}

void ForecastFlagWrites(const UserFileForecast& forecast, std::int64_t recordBase) {
  // The order decides which location is reported: a refusal of writing is raised at the lock word.
  // With a limit of 150 the first record's lock word, ending at 149, passes and the delete word
  // raises.
  ForecastLockWordWrite(forecast, recordBase);
  ForecastDeleteWordWrite(forecast, recordBase);
}

// recordBase is the record's offset in bytes, not its number: the third record's is 512.
void ForecastLockWordWrite(const UserFileForecast& forecast, std::int64_t recordBase) {
  ForecastWordWrite(forecast, recordBase + LockWordOffset, LockWriteLocation);
}

void ForecastDeleteWordWrite(const UserFileForecast& forecast, std::int64_t recordBase) {
  ForecastWordWrite(forecast, recordBase + DeleteWordOffset, DeleteWriteLocation);
}

void SyncUserFile() { SyncChannel(UserFileChannel, SyncLocation); }

std::string_view ReadExpiryField(std::int64_t recordBase, char (&into)[ExpiryReadWidth]) {
  ReadField(recordBase + ExpiryTextOffset, into, sizeof into, ExpiryLocation);
  // The view points into the caller's buffer, so it holds only while that buffer lives and is not
  // refilled. The last 7 of the 15 bytes read are left out of it.
  return {into, ExpiryTextWidth};
}

std::int16_t ReadSecurityLevel(std::int64_t recordBase) {
  char bytes[2];
  ReadField(recordBase + SecurityLevelOffset, bytes, sizeof bytes, LevelLocation);
  return WordAt(bytes);
}

LevelAndWords ReadLevelAndWords(std::int64_t recordBase) {
  char bytes[LevelAndWordsWidth];
  ReadField(recordBase + SecurityLevelOffset, bytes, sizeof bytes, LevelLocation);
  // The buffer starts at the level, not at the record, so the word offsets are taken relative to
  // it: 147 - 133 = 14 and 149 - 133 = 16, within the 18 bytes read.
  return {.SecurityLevel = WordAt(bytes),
          .LockWord = WordAt(bytes + (LockWordOffset - SecurityLevelOffset)),
          .DeleteWord = WordAt(bytes + (DeleteWordOffset - SecurityLevelOffset))};
}

void WriteLockWord(std::int64_t recordBase, std::int16_t value) {
  WriteWord(recordBase + LockWordOffset, value, LockWriteLocation);
}

void WriteDeleteWord(std::int64_t recordBase, std::int16_t value) {
  WriteWord(recordBase + DeleteWordOffset, value, DeleteWriteLocation);
}

UserFields ReadUserFields(std::int64_t recordBase, char (&into)[UserFieldsWidth]) {
  ReadField(recordBase, into, sizeof into, FieldsLocation);
  // Here the buffer starts at the record, so the field offsets apply as they are. AllZero looks at
  // all 256 bytes, so one nonzero byte outside the four fields makes it false.
  return {.ExpiryText = {into + ExpiryTextOffset, ExpiryTextWidth},
          .SecurityLevel = WordAt(into + SecurityLevelOffset),
          .LockWord = WordAt(into + LockWordOffset),
          .DeleteWord = WordAt(into + DeleteWordOffset),
          .AllZero = std::all_of(into, into + sizeof into, [](char byte) { return byte == 0; })};
}
