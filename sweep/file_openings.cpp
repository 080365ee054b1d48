// The openings of the three files as channels: which access is asked for in turn, when a missing
// file is created, and how each refusal is reported.
#include "sweep/file_openings.h"

#include "host/channels.h"
#include "host/host_files.h"

namespace {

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

void RaiseUserFileRefusal(const HostOpen& opened, const UserFileSteps& steps) {
  if (opened.Refusal == HostRefusal::DirectoryMissing) {
    RaiseError(ErrPathNotFound, steps.MissingDirectory);
  }
  if (opened.Refusal == HostRefusal::FileMissing) RaiseError(ErrFileNotFound, steps.Vanished);
  RaiseOpenFailure(opened.HostError, false, steps.Refused);
}

// The lock is taken before the length is measured: a sweep or a report that holds the file
// stops this run before it reads or writes anything.
std::int64_t AttachUserFile(const HostOpen& opened, bool exclusive, int writeRefusal,
                            const UserFileSteps& steps) {
  AttachOpenedFile(UserFileChannel, opened, steps.Attach, writeRefusal);
  // On a file system that cannot lock, nothing would guard the file against another sweep.
  if (!LockChannel(UserFileChannel, exclusive, 0, steps.Lock)) {
    RaiseError(ErrPathFileAccess, steps.Lock);
  }
  return ChannelLength(UserFileChannel, steps.Length);
}

// Read-write, or the run ends: a log granted write access only could not be scanned. A FIFO is
// the exception: it is written only, as a device is.
HostOpen OpenLogFile(const std::string& path, const LogSteps& steps) {
  constexpr HostKinds LogKinds = HostKinds::RegularDeviceOrFifo;
  HostOpen opened = OpenHostFile(path, HostAccess::ReadWrite, LogKinds);
  if (opened.Refusal == HostRefusal::FileMissing) {
    CreateEmptyHostFile(path, steps.Create);
    opened = OpenHostFile(path, HostAccess::ReadWrite, LogKinds);
    if (opened.Refusal == HostRefusal::FileMissing ||
        opened.Refusal == HostRefusal::DirectoryMissing) {
      RaiseError(ErrFileNotFound, steps.Vanished);
    }
  }
  if (opened.Refusal == HostRefusal::DirectoryMissing) {
    RaiseError(ErrPathNotFound, steps.MissingDirectory);
  }
  if (opened.Refusal == HostRefusal::Other) {
    int hostError;
    if (GrantsWriteOnly(path, LogKinds, hostError, steps.WriteOnly)) {
      RaiseError(ErrPathFileAccess, steps.WriteOnly);
    }
    RaiseOpenFailure(hostError, false, steps.Refused);
  }
  return opened;
}

}  // namespace

void RaiseIfPlantedLink(const std::string& path, Location where) {
  if (!AreHostLinksTrusted(path)) RaiseError(ErrPathFileAccess, where);
}

void OpenConfigChannel(const std::string& path, Location open, Location attach) {
  HostOpen opened = OpenHostFile(path, HostAccess::ReadOnly, HostKinds::RegularOnly);
  if (opened.Descriptor < 0) RaiseOpenFailure(opened.HostError, /*configFile=*/true, open);
  AttachOpenedFile(ConfigChannel, opened, attach);
}

std::int64_t OpenUserFileChannel(const std::string& path, const UserFileSteps& steps) {
  RaiseIfPlantedLink(path, steps.Refused);
  int writeRefusal;
  HostOpen opened = OpenWithFallbacks(path, writeRefusal);
  if (opened.Refusal == HostRefusal::FileMissing) {
    CreateEmptyHostFile(path, steps.Create);
    opened = OpenWithFallbacks(path, writeRefusal);
  }
  if (opened.Refusal != HostRefusal::None) RaiseUserFileRefusal(opened, steps);
  // A descriptor open for reading only can hold only a shared lock; such a run writes nothing.
  return AttachUserFile(opened, writeRefusal == 0, writeRefusal, steps);
}

std::int64_t OpenUserFileChannelReadOnly(const std::string& path, const UserFileSteps& steps) {
  RaiseIfPlantedLink(path, steps.Refused);
  HostOpen opened = OpenHostFile(path, HostAccess::ReadOnly, HostKinds::RegularOnly);
  // A run would create the missing file empty: there is nothing to look at, and nothing is made.
  if (opened.Refusal == HostRefusal::FileMissing) return 0;
  if (opened.Refusal != HostRefusal::None) RaiseUserFileRefusal(opened, steps);
  return AttachUserFile(opened, false, 0, steps);
}

bool OpenLogChannel(const std::string& path, int waitMilliseconds, const LogSteps& steps) {
  RaiseIfPlantedLink(path, steps.Refused);
  HostOpen opened = OpenLogFile(path, steps);
  AttachOpenedFile(LogChannel, opened, steps.Attach);
  if (opened.Kind != HostFileKind::Regular) {
    if (IsChannelTerminal(LogChannel)) SwitchChannelToRawOutput(LogChannel, steps.RawOutput);
    return false;
  }
  // A log on a file system that cannot lock still takes the entry, as a device does: only runs
  // that end at the same moment could then interleave.
  LockChannel(LogChannel, true, waitMilliseconds, steps.Lock);
  return true;
}
