// The TriBBS user file MWORK\USERS.DAT: 256-byte records of which four fields are touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/paths.h"
#include "sweep/types.h"

inline constexpr std::int64_t UserRecordSize = 256;
inline constexpr std::int64_t ExpiryTextOffset = 109;
inline constexpr std::int64_t ExpiryReadWidth = 15;
inline constexpr std::int64_t ExpiryTextWidth = 8;
inline constexpr std::int64_t SecurityLevelOffset = 133;
inline constexpr std::int64_t LockWordOffset = 147;
inline constexpr std::int64_t DeleteWordOffset = 149;

// The user file's name as the configuration gives it: the TriBBS directory, then MWORK\USERS.DAT.
Text ConfiguredUserFileName(const SweepConfig& config);
// The naming step for the user file of the configured directory: its host path, and its DOS path
// where the drives are mapped. A built-in device name is refused as the opening would refuse it.
ResolvedName ResolveUserFile(const SweepConfig& config);

// Opens the user file of the configured directory as channel 2 (read-write, else write-only,
// else read-only; created empty when only the file is missing), locks it exclusively and returns
// the number of whole records in it. The count is 64-bit so that every record of a large file
// is swept. The file must be a regular file, and one that another opening holds locked is
// refused with "Permission denied".
std::int64_t OpenUserFile(const SweepConfig& config);

// The same opening of a file that must be there: a missing one is "File not found" and is not
// created. For putting back the words of records the file holds already.
std::int64_t OpenExistingUserFile(const SweepConfig& config);

// The same file opened read-only, locked shared and never created, for looking without changing
// anything. A missing file in an existing directory, which a run would create empty, counts as
// no records.
std::int64_t OpenUserFileReadOnly(const SweepConfig& config);

// After the last record: a file cut short between that record's reads and its writes, which the
// writes grew back, is cut back to where its data ends and synced, and the run ends with "Input
// past end of file", as when a read meets the cut.
void RaiseIfCutUnderTheSweep();

// What the run's opening and flag writes would meet, found with the run's own rules and without
// writing: the file is opened read-only as channel 2 and locked shared. A refusal of the opening,
// or a lock of another program that the run's exclusive lock would meet, is raised as the run
// raises it. A missing file that the run would create counts as no records.
struct UserFileForecast {
  std::string HostPath;
  std::int64_t RecordCount = 0;
  bool Missing = false;
  int WriteRefusal = 0;          // the error number of the run's first write; 0 when writable
  int ReadRefusal = 0;           // the error number of its first read; 0 when readable
  std::int64_t SizeLimit = -1;   // the largest file this process may write; -1 for none
};
UserFileForecast ForecastUserFile(const SweepConfig& config);
// The forecast of OpenExistingUserFile: a missing file is raised as it raises it.
UserFileForecast ForecastExistingUserFile(const SweepConfig& config);

// Raises what the run's first read would meet, in a file it may write but not read.
void ForecastRecordReads(const UserFileForecast& forecast);

// Raises what the run's two flag writes of the record would meet: the refusal of writing, or a
// file-size limit that cuts one of them short ("Disk full").
void ForecastFlagWrites(const UserFileForecast& forecast, std::int64_t recordBase);
// The same for one of the two words alone.
void ForecastLockWordWrite(const UserFileForecast& forecast, std::int64_t recordBase);
void ForecastDeleteWordWrite(const UserFileForecast& forecast, std::int64_t recordBase);

// Puts the flag words written so far on the disk.
void SyncUserFile();

// Each transfer is one positioned read or write of the channel, nothing cached. A read that
// meets the end of the file means the file was cut short under the run: "Input past end of
// file".

// The expiry text's transfer of 15 bytes into the caller's buffer, with no text made: the expiry
// text is the view's ExpiryTextWidth bytes.
std::string_view ReadExpiryField(std::int64_t recordBase, char (&into)[ExpiryReadWidth]);
std::int16_t ReadSecurityLevel(std::int64_t recordBase);
// The level's transfer widened to the two flag words after it, for a preflight that tells which
// words the run changes: the record's second read still, at the level's offset and in its step,
// so that a pass made with it makes the run's reads in the run's number and order.
inline constexpr std::int64_t LevelAndWordsWidth = DeleteWordOffset + 2 - SecurityLevelOffset;
struct LevelAndWords {
  std::int16_t SecurityLevel = 0;
  std::int16_t LockWord = 0;
  std::int16_t DeleteWord = 0;
};
LevelAndWords ReadLevelAndWords(std::int64_t recordBase);
void WriteLockWord(std::int64_t recordBase, std::int16_t value);
void WriteDeleteWord(std::int64_t recordBase, std::int16_t value);

// The four fields of one record as the dry run looks at them, and whether the record is all
// zeros: the whole record in one positioned read. A run makes its transfers one by one, as the
// sweep must; the report only looks, under its shared lock, so nothing binds it to that pattern.
inline constexpr std::int64_t UserFieldsWidth = UserRecordSize;
struct UserFields {
  std::string_view ExpiryText;  // ExpiryTextWidth bytes of the caller's buffer
  std::int16_t SecurityLevel = 0;
  std::int16_t LockWord = 0;
  std::int16_t DeleteWord = 0;
  bool AllZero = false;  // every byte of the record is 0
};
UserFields ReadUserFields(std::int64_t recordBase, char (&into)[UserFieldsWidth]);
