// The cost floor of a sweep: exactly the system calls the sweep makes (the open-file lock on the
// whole user file, exclusive, then per record one 15-byte and one 2-byte positioned read, and for
// an expired user two 2-byte positioned writes, then the one fdatasync that puts the words on
// disk before the run counts as done, made only when a word was written), and nothing else; or
// with "report" the fields qalsweep-report lists (the shared lock, then one 42-byte positioned
// read of offsets 109 to 150 per record, nothing written, nothing synced); the report reads the
// whole record, to flag one of all zeros.
// Usage: floor USERS.DAT none|all|report
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::int64_t RecordSize = 256;
constexpr std::int64_t ExpiryOffset = 109;
constexpr std::int64_t LevelOffset = 133;
constexpr std::int64_t LockOffset = 147;
constexpr std::int64_t DeleteOffset = 149;
constexpr std::int64_t FieldsWidth = DeleteOffset + 2 - ExpiryOffset;

bool Fail(const char* what) {
  std::perror(what);
  return false;
}

// The locks both programs take before they measure the file: an open-file lock on all of it,
// and a BSD lock beside it.
bool Lock(int descriptor, bool exclusive) {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(descriptor, F_OFD_SETLK, &lock) != 0) return Fail("fcntl");
  return flock(descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 || Fail("flock");
}

bool Sweep(int descriptor, std::int64_t records, bool everyoneExpired) {
  const unsigned char one[2] = {1, 0};
  for (std::int64_t base = 0; base < records * RecordSize; base += RecordSize) {
    char expiry[15];
    char level[2];
    if (pread(descriptor, expiry, sizeof expiry, base + ExpiryOffset) < 0) return Fail("pread");
    if (pread(descriptor, level, sizeof level, base + LevelOffset) < 0) return Fail("pread");
    if (!everyoneExpired) continue;
    if (pwrite(descriptor, one, sizeof one, base + LockOffset) != 2) return Fail("pwrite");
    if (pwrite(descriptor, one, sizeof one, base + DeleteOffset) != 2) return Fail("pwrite");
  }
  bool written = everyoneExpired && records > 0;
  return !written || fdatasync(descriptor) == 0 || Fail("fdatasync");
}

bool Survey(int descriptor, std::int64_t records) {
  for (std::int64_t base = 0; base < records * RecordSize; base += RecordSize) {
    char fields[FieldsWidth];
    if (pread(descriptor, fields, sizeof fields, base + ExpiryOffset) < 0) return Fail("pread");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool report = argc == 3 && std::strcmp(argv[2], "report") == 0;
  if (argc != 3 ||
      (!report && std::strcmp(argv[2], "none") != 0 && std::strcmp(argv[2], "all") != 0)) {
    std::fprintf(stderr, "usage: floor USERS.DAT none|all|report\n");
    return 2;
  }
  int descriptor = open(argv[1], (report ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (descriptor < 0) return Fail(argv[1]) ? 0 : 1;
  if (!Lock(descriptor, !report)) return 1;
  struct stat status;
  if (fstat(descriptor, &status) != 0) return Fail("fstat") ? 0 : 1;
  std::int64_t records = status.st_size / RecordSize;
  bool swept = report ? Survey(descriptor, records)
                      : Sweep(descriptor, records, std::strcmp(argv[2], "all") == 0);
  if (close(descriptor) != 0) return Fail("close") ? 0 : 1;
  return swept ? 0 : 1;
}
