// The thin layer over the host's file system: every open, positioned read and write, length,
// close, terminal setting and directory look-up of the program goes through here, and nothing
// else calls the system. Only the rest of host/ uses its descriptors and host errors: above it,
// an opening's result is read for its refusal and handed back to the channels.
//
// One file a job, each section below naming its own: openings and the kinds of file
// (host_open.cpp), locks (host_locks.cpp), transfers (host_transfers.cpp), the cut-back of a
// regrown file (host_cut_back.cpp), look-ups of names (host_lookups.cpp, and the walk every
// opening and look-up makes, host_paths.cpp), a preflight's questions (host_probes.cpp), and the
// serial ports with a terminal's raw output (host_serial.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/error_numbers.h"
#include "host/serial_options.h"

// Openings, the kinds of file they may be, and closes: host_open.cpp.

// Each of standard input, output and error that is closed is opened on /dev/null, so that no
// file the program opens later lands on descriptor 0, 1 or 2 and takes the screen's bytes or
// the report. False when that cannot be done: the program cannot start.
bool OpenMissingStandardDescriptors();

enum class HostAccess { ReadOnly, WriteOnly, ReadWrite };

// Why an opening was refused, as far as the callers' fallbacks need to know.
enum class HostRefusal {
  None,              // opened
  FileMissing,       // no such file, but its directory exists (a dangling link's target's)
  DirectoryMissing,  // a directory of the path is missing (or is no directory)
  Other,             // anything else: HostError tells which
};

// What an opened file is. The configuration and the user file must be regular files: a FIFO
// would block the run or feed it nothing, and a device such as /dev/zero never ends. The run
// log may also be a character device or a FIFO, which take their bytes one write at a time.
enum class HostFileKind { Regular, CharacterDevice, Fifo };
enum class HostKinds { RegularOnly, RegularDeviceOrFifo };

// An opening either gives a descriptor or the reason it was refused, because the callers choose
// their fallbacks (creation; read-write, then write-only, then read-only) by that reason.
struct HostOpen {
  int Descriptor = -1;
  int HostError = 0;
  HostRefusal Refusal = HostRefusal::None;
  HostFileKind Kind = HostFileKind::Regular;
};

// Whether an opening creates the file it does not find.
enum class HostCreation { Never, WhenMissing };

// Opens a file, each component of its path below the directory before it, held open (see
// host_paths.h): run as root, a link another account planted on the way is refused (EACCES)
// when the opening meets it, so no look beforehand can be raced. Asks for no sharing
// restriction. The opening never waits: a FIFO is opened for writing only, so that one with no
// reader is refused at once (ENXIO) instead of taking the bytes nobody will read. A directory, a
// block device, a socket, and any kind the caller does not allow, are refused as a directory is
// on DOS, and never opened. With HostCreation::WhenMissing a missing file is created empty with
// ordinary permissions in the directory the walk holds (for a symbolic link whose target does
// not exist, at the end of a chain of links, the target) and that descriptor is the opening; its
// directory is synced, so that the new name survives a power cut, and a failure to create is
// raised at `create`.
HostOpen OpenHostFile(const std::string& path, HostAccess access, HostKinds kinds,
                      HostCreation creation = HostCreation::Never, Location create = {0, 0});

// Whether a file that refused read-write access grants writing only: a write-only opening is
// made and closed again at once. False with the host error when that is refused too.
bool GrantsWriteOnly(const std::string& path, HostKinds kinds, int& hostError, Location close);

// The refusal and kind an opening of the path would meet, found by the same walk with the last
// component only looked at (O_PATH), for a preflight that must not open what it looks at.
// Descriptor stays -1.
HostOpen ProbeHostFile(const std::string& path, HostKinds kinds);

// The host error of a failed opening turned into the program's error, raised at the given step.
[[noreturn]] void RaiseOpenFailure(int hostError, bool configFile, Location where);

void CloseHostFile(int descriptor, Location where);
// Closes after a failure that is already being raised; a second failure would add nothing.
void DiscardHostFile(int descriptor);

// Same device and inode means the same file, whatever spelling or link reached it.
struct HostFileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const HostFileIdentity&) const = default;
};
HostFileIdentity IdentifyHostFile(int descriptor, Location where);

// Up to limit bytes from the start of a regular file, read without raising anything; false when
// the name is no regular file or cannot be read. A FIFO or device is never opened.
bool ReadHostFileStart(const std::string& path, std::size_t limit, std::string& bytes);

// Locks, and the kernel's table of them: host_locks.cpp.

// Locks the whole file for this opening twice, without waiting: with an open-file-description
// lock, which other programs and DOS emulators honour as a share mode (exclusive needs a
// descriptor open for writing, shared one open for reading), and with a BSD lock (flock), which
// flock(1) and the scripts built on it take. The two are kinds apart and never refuse each
// other on one opening; on NFS, where the kernel maps a BSD lock onto a lock of the whole file,
// both belong to the same open file and so to one owner. Held when another opening holds a lock
// of either kind that conflicts; Unsupported when the file system cannot lock the file (ENOLCK,
// EINVAL, EOPNOTSUPP), and then the locks it could take are kept.
enum class HostLock { Taken, Held, Unsupported };
HostLock TryLockHostFile(int descriptor, bool exclusive, Location where);

// What the exclusive locks of both kinds would meet now, asked without taking either: Taken when
// they could be taken, Held when another opening holds a lock of either kind on any part of the
// file (F_OFD_GETLK, and the kernel's table of BSD locks), Unsupported when the file system
// cannot lock it.
HostLock ProbeHostLock(int descriptor, Location where);
// Whether the kernel's table of locks can be read, through which ProbeHostLock sees the BSD
// locks of other processes; a /proc mounted with subset=pid (systemd's ProcSubset=pid) has
// none, and such a lock is then not seen.
bool CanSeeBsdLocks();

// Transfers of an open file: host_transfers.cpp.

std::int64_t HostFileLength(int descriptor, Location where);

// One positioned read of up to count bytes: the end of the file delivers what is there.
std::size_t ReadHostAt(int descriptor, std::int64_t offset, void* into, std::size_t count,
                       Location where);
// One sequential read of up to count bytes; 0 at the end of the data.
std::size_t ReadHostNext(int descriptor, void* into, std::size_t count, Location where);

// What one positioned write achieved: the bytes the file took, and the host error when it
// refused. The caller decides what a partial write means for its channel.
struct HostWrite {
  std::size_t Taken = 0;
  int HostError = 0;
};
// Whether a write was refused because the descriptor was opened for reading only.
bool IsReadOnlyRefusal(int hostError);
// The error number of a read on a descriptor opened for writing only.
int WriteOnlyReadError();
// The error number of a write refused with this host error.
int WriteFailureNumber(int hostError);
HostWrite WriteHostAt(int descriptor, std::int64_t offset, const void* from, std::size_t count);
// One sequential write (character devices); a device that fails or takes less is a device I/O
// error.
void WriteHostNext(int descriptor, const void* from, std::size_t count, Location where);
// One sequential write of all the bytes at once (a FIFO), and what it achieved.
HostWrite WriteHostInOne(int descriptor, const void* from, std::size_t count);
// A write to the descriptor that finds no room (a FIFO whose pipe is full) is refused at once
// instead of waiting for room; one of up to PIPE_BUF bytes is then taken whole or not at all.
void StopHostWritesWaiting(int descriptor, Location where);
// Whether a write was refused for want of room that a reader may yet make.
bool IsNoRoomYetRefusal(int hostError);

// Puts what was written on the medium: the data of a disk file, the last byte out of a
// terminal or serial port. A file that cannot be synced (a FIFO, /dev/null) counts as synced.
void SyncHostFile(int descriptor, Location where);

// Puts a file back as it was before a write that failed: cut to its old length, the bytes the
// write overwrote written again at their offset, and synced. A failure is already on its way
// and is the one reported, so each step is made as far as the host lets it.
void RestoreHostFile(int descriptor, std::int64_t length, std::int64_t offset,
                     std::string_view overwritten);
// Cuts the file to the given length.
void TruncateHostFile(int descriptor, std::int64_t length, Location where);

// The cut-back of a file grown again after a cut: host_cut_back.cpp.

// Where the data ends of a file that was cut short and then grown again by a write at the given
// offset: the start of the hole the write left after the cut (lseek SEEK_HOLE), or the write's
// own offset where data runs up to it. A cut zero-fills the rest of its last block, so whole
// units of all zero bytes that end there go too, within that block (the one the hole starts
// after), or without a hole within the write's own block; nothing below that block goes. What
// can remain above the cut is less than one unit, and without a hole the whole units of zeros
// between the cut and the write's block (all of them on a file system that keeps no holes).
std::int64_t HostDataEndBelow(int descriptor, std::int64_t offset, std::int64_t unit,
                              Location where);

// Look-ups of names: host_lookups.cpp; the components and their spelling: host_paths.cpp.

// The length of the file a path names (links followed); 0 when there is none.
std::int64_t HostPathLength(const std::string& path);

// Whether a directory exists at the path (following links).
bool HostDirectoryExists(const std::string& path);

// Whether every symbolic link on the way to the path may be followed, as an opening would judge
// them. Run as root, one is followed only when root owns it or its owner owns what it leads to
// (for a link to a file not made yet, the directory it would be made in): a link that another
// account planted would otherwise make root write into a file that is not that account's. For
// any other user the file system's own permissions guard the path, and every link is followed.
bool AreHostLinksTrusted(const std::string& path);

// The identity of the file a path names, walked as an opening walks it; false when there is
// none.
bool IdentifyHostPath(const std::string& path, HostFileIdentity& identity);

// The process's current directory; false when it cannot be read.
bool ReadHostCurrentDirectory(std::string& directory);
// The absolute path of what the path names, every link followed and no "." or ".." left; false
// when it does not exist or cannot be reached.
bool ReadHostCanonicalPath(const std::string& path, std::string& canonical);
// The names in a directory in byte order, without "." and ".."; empty when it cannot be listed.
std::vector<std::string> ListHostDirectory(const std::string& directory);
// The components of a host path between its slashes, none empty.
std::vector<std::string> HostPathComponents(std::string_view path);
// The components of a path below the base directory (the root when empty), each spelled as its
// directory spells it: the name itself when an entry is spelled exactly so, otherwise the first
// entry in byte order that matches ignoring ASCII letter case, otherwise the name as written,
// as are all after one that is missing. Found by one walk (see host_paths.h) that lists a
// directory only where a name is not there as written.
std::vector<std::string> SpellHostComponents(const std::string& base,
                                             std::vector<std::string> components);

// What a preflight asks without opening: host_probes.cpp.

// The host error that refuses this account (its effective user and groups) reading or writing the
// path, or 0 when the access is granted.
int HostAccessRefusal(const std::string& path, bool read, bool write);

// Raises what CreateEmptyHostFile would meet creating the missing file, without creating it: a
// directory this account may not write to, or one whose file system has no free inode.
void ProbeHostCreation(const std::string& path, Location where);

// Whether the file system holding the file (or the directory a missing one would be made in) has
// the free blocks for the file to grow to the given length. A file system that tells nothing of
// its blocks counts as having room.
bool HostHasRoomFor(const std::string& path, std::int64_t length);

// The largest file this process may write (ulimit -f), or -1 for no limit.
std::int64_t HostFileSizeLimit();

// The serial ports, and a terminal's raw output: host_serial.cpp.

// Opens serial port 1 or 2 (/dev/ttyS0, /dev/ttyS1) for output with its options, raw and
// ignoring the modem lines, so that neither the opening nor a write waits for a carrier. An
// unsupported speed is a bad file name; a port the machine lacks is an unavailable device.
int OpenHostSerialPort(int port, const SerialOptions& options, Location where);
// The device of serial port 1 or 2, and whether its options are ones the port's opening takes.
std::string HostSerialDevice(int port);
bool AreHostSerialOptions(const SerialOptions& options);

bool IsHostTerminal(int descriptor);

// A terminal named as a file takes the bytes exactly as written: output processing is switched
// off. The output flags in force before are returned, to be put back when the file is closed.
std::uint64_t SetHostRawOutput(int descriptor, Location where);
// False when the terminal refused its old output flags.
bool RestoreHostOutput(int descriptor, std::uint64_t outputFlags);
