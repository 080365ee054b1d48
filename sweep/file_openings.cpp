// The openings of the three files as channels: which access is asked for in turn, when a missing
// file is created, and how each refusal is reported.
#include "sweep/file_openings.h"

#include "host/channels.h"
#include "host/host_files.h"

namespace {

// Whatever access the file grants is taken: a later transfer it does not allow fails then. When
// only reading is granted, the reason writing was refused is kept for that later failure. A
// missing file, when it is to be made, is created by the first opening, which then holds it.
HostOpen OpenWithFallbacks(const std::string& path, int& writeRefusal, HostCreation creation,
                           Location create) {
  writeRefusal = 0;
  HostOpen opened =
      OpenHostFile(path, HostAccess::ReadWrite, HostKinds::RegularOnly, creation, create);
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
// On a file system that cannot lock, nothing would guard the file against another sweep.
void RaiseIfCannotLock(bool lockable, const UserFileSteps& steps) {
  if (!lockable) RaiseError(ErrPathFileAccess, steps.Lock);
}

void LockUserFile(bool exclusive, const UserFileSteps& steps) {
  RaiseIfCannotLock(LockChannel(UserFileChannel, exclusive, 0, steps.Lock), steps);
}

std::int64_t AttachUserFile(const HostOpen& opened, bool exclusive, int writeRefusal,
                            const UserFileSteps& steps) {
  AttachOpenedFile(UserFileChannel, opened, steps.Attach, writeRefusal);
  LockUserFile(exclusive, steps);
  return ChannelLength(UserFileChannel, steps.Length);
}

std::int64_t OpenUserFileForWriting(const std::string& path, const UserFileSteps& steps,
                                    HostCreation creation) {
  int writeRefusal;
  HostOpen opened = OpenWithFallbacks(path, writeRefusal, creation, steps.Create);
  if (opened.Refusal == HostRefusal::FileMissing && creation == HostCreation::Never) {
    RaiseError(ErrFileNotFound, steps.Missing);
  }
  if (opened.Refusal != HostRefusal::None) RaiseUserFileRefusal(opened, steps);
  // A descriptor open for reading only can hold only a shared lock; such a run writes nothing.
  return AttachUserFile(opened, writeRefusal == 0, writeRefusal, steps);
}

// A log refused reading and writing: granted writing alone it still could not be scanned.
[[noreturn]] void RaiseLogRefusal(bool writeOnlyGranted, int hostError, const LogSteps& steps) {
  if (writeOnlyGranted) RaiseError(ErrPathFileAccess, steps.WriteOnly);
  RaiseOpenFailure(hostError, false, steps.Refused);
}

// Read-write, or the run ends: a log granted write access only could not be scanned. A FIFO is
// the exception: it is written only, as a device is.
HostOpen OpenLogFile(const std::string& path, const LogSteps& steps) {
  constexpr HostKinds LogKinds = HostKinds::RegularDeviceOrFifo;
  HostOpen opened = OpenHostFile(path, HostAccess::ReadWrite, LogKinds, HostCreation::WhenMissing,
                                 steps.Create);
  // Created, then gone again before it could be opened.
  if (opened.Refusal == HostRefusal::FileMissing) RaiseError(ErrFileNotFound, steps.Vanished);
  if (opened.Refusal == HostRefusal::DirectoryMissing) {
    RaiseError(ErrPathNotFound, steps.MissingDirectory);
  }
  if (opened.Refusal == HostRefusal::Other) {
    int hostError;
    bool granted = GrantsWriteOnly(path, LogKinds, hostError, steps.WriteOnly);
    RaiseLogRefusal(granted, hostError, steps);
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
  return OpenUserFileForWriting(path, steps, HostCreation::WhenMissing);
}

std::int64_t OpenExistingUserFileChannel(const std::string& path, const UserFileSteps& steps) {
  return OpenUserFileForWriting(path, steps, HostCreation::Never);
}

std::int64_t OpenUserFileChannelReadOnly(const std::string& path, const UserFileSteps& steps) {
  HostOpen opened = OpenHostFile(path, HostAccess::ReadOnly, HostKinds::RegularOnly);
  // A run would create the missing file empty: there is nothing to look at, and nothing is made.
  if (opened.Refusal == HostRefusal::FileMissing) return 0;
  if (opened.Refusal != HostRefusal::None) RaiseUserFileRefusal(opened, steps);
  return AttachUserFile(opened, false, 0, steps);
}

UserFileProbe ProbeUserFileChannel(const std::string& path, const UserFileSteps& steps) {
  UserFileProbe probe;
  HostOpen opened = OpenHostFile(path, HostAccess::ReadOnly, HostKinds::RegularOnly);
  if (opened.Refusal == HostRefusal::FileMissing) {
    ProbeHostCreation(path, steps.Create);
    probe.Missing = true;
    return probe;
  }
  if (opened.Refusal == HostRefusal::Other &&
      ProbeHostFile(path, HostKinds::RegularOnly).Refusal == HostRefusal::None &&
      HostAccessRefusal(path, true, false) != 0 && HostAccessRefusal(path, false, true) == 0) {
    // The run falls back to writing only, and its first read is refused as on any descriptor
    // that may not read.
    probe.ReadRefusal = WriteOnlyReadError();
    probe.Length = HostPathLength(path);
    return probe;
  }
  if (opened.Refusal != HostRefusal::None) RaiseUserFileRefusal(opened, steps);
  AttachOpenedFile(UserFileChannel, opened, steps.Attach);
  // Any lock of another opening, shared or not, of either kind, refuses the run's exclusive one.
  HostLock lock = ProbeChannelLock(UserFileChannel, steps.Lock);
  if (lock == HostLock::Held) RaiseError(ErrPermissionDenied, steps.Lock);
  RaiseIfCannotLock(lock != HostLock::Unsupported, steps);
  LockUserFile(false, steps);
  // The run opens the file for writing when it may; granted reading only, its first write fails
  // for the reason writing was refused.
  int writeRefusal = HostAccessRefusal(path, false, true);
  probe.WriteRefusal = writeRefusal == 0 ? 0 : WriteFailureNumber(writeRefusal);
  probe.Length = ChannelLength(UserFileChannel, steps.Length);
  return probe;
}

UserFileProbe ProbeExistingUserFileChannel(const std::string& path, const UserFileSteps& steps) {
  if (ProbeHostFile(path, HostKinds::RegularOnly).Refusal == HostRefusal::FileMissing) {
    RaiseError(ErrFileNotFound, steps.Missing);
  }
  return ProbeUserFileChannel(path, steps);
}

LogProbe ProbeLogChannel(const std::string& path, const LogSteps& steps) {
  LogProbe probe;
  HostOpen found = ProbeHostFile(path, HostKinds::RegularDeviceOrFifo);
  if (found.Refusal == HostRefusal::FileMissing) {
    ProbeHostCreation(path, steps.Create);
    probe.Missing = true;
    return probe;
  }
  if (found.Refusal == HostRefusal::DirectoryMissing) {
    RaiseError(ErrPathNotFound, steps.MissingDirectory);
  }
  if (found.Refusal == HostRefusal::Other) RaiseOpenFailure(found.HostError, false, steps.Refused);
  probe.Regular = found.Kind == HostFileKind::Regular;
  probe.Fifo = found.Kind == HostFileKind::Fifo;
  int writeRefusal = HostAccessRefusal(path, false, true);
  if (writeRefusal != 0 || HostAccessRefusal(path, true, false) != 0) {
    RaiseLogRefusal(writeRefusal == 0, writeRefusal, steps);
  }
  if (found.Kind != HostFileKind::Regular) return probe;
  // Read-only, for the end scan and to ask after the lock; a FIFO or device is never opened.
  HostOpen opened = OpenHostFile(path, HostAccess::ReadOnly, HostKinds::RegularOnly);
  if (opened.Refusal != HostRefusal::None) RaiseOpenFailure(opened.HostError, false, steps.Refused);
  AttachOpenedFile(LogChannel, opened, steps.Attach);
  HostLock lock = ProbeChannelLock(LogChannel, steps.Lock);
  probe.LockHeld = lock == HostLock::Held;
  probe.LockUnsupported = lock == HostLock::Unsupported;
  return probe;
}

bool OpenLogChannel(const std::string& path, int waitMilliseconds, const LogSteps& steps) {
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
