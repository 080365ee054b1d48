// The thin layer over the host's file system: every open, positioned read and write, length,
// close and directory look-up of the program goes through here, and nothing else calls the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/errors.h"

enum class HostAccess { ReadOnly, WriteOnly, ReadWrite };

// An opening either gives a descriptor or the host error that refused it, because the callers
// choose their fallbacks (read-write, then write-only, then read-only) by that error.
struct HostOpen {
  int Descriptor;
  int HostError;
};

// Opens an existing file; never creates one, takes no lock and asks for no sharing restriction.
HostOpen OpenHostFile(const std::string& path, HostAccess access);

// Creates a missing file empty with ordinary permissions and closes it again: 0, or the host error.
int CreateEmptyHostFile(const std::string& path);

// Whether a directory exists at the path (following links).
bool HostDirectoryExists(const std::string& path);

// The host error of a failed opening turned into the program's error, raised at the given step.
[[noreturn]] void RaiseOpenFailure(int hostError, bool configFile, Location where);

std::int64_t HostFileLength(int descriptor, Location where);

// One positioned read of up to count bytes: the end of the file delivers what is there.
std::size_t ReadHostAt(int descriptor, std::int64_t offset, void* into, std::size_t count,
                       Location where);
// One sequential read of up to count bytes; 0 at the end of the data.
std::size_t ReadHostNext(int descriptor, void* into, std::size_t count, Location where);
// One positioned write of exactly count bytes; a partial write is "Disk full".
void WriteHostAt(int descriptor, std::int64_t offset, const void* from, std::size_t count,
                 Location where);
// One sequential write (character devices); a device that fails is a device I/O error.
void WriteHostNext(int descriptor, const void* from, std::size_t count, Location where);
void CloseHostFile(int descriptor, Location where);
// Closes after a failure that is already being reported; a second failure would add nothing.
void DiscardHostFile(int descriptor);

// Same device and inode means the same file, whatever spelling or link reached it.
struct HostFileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const HostFileIdentity&) const = default;
};
HostFileIdentity IdentifyHostFile(int descriptor, Location where);
bool IsHostCharacterDevice(int descriptor, Location where);
bool IsHostTerminal(int descriptor);
// A terminal named as a file takes the bytes exactly as written: no output processing.
void SetHostRawOutput(int descriptor, Location where);

// The process's current directory; false when it cannot be read.
bool ReadHostCurrentDirectory(std::string& directory);
// The names in a directory in byte order, without "." and ".."; empty when it cannot be listed.
std::vector<std::string> ListHostDirectory(const std::string& directory);
