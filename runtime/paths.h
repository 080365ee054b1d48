// The naming step every opened name goes through: built-in device names, then the full host
// path, checked and with each component looked up regardless of letter case; the drive letters
// mapped through a dosdevices directory beside QALSWEEP.CFG when there is one.
#pragma once

#include <string>
#include <vector>

#include "runtime/errors.h"

enum class BuiltInDevice { None, Kybd, Scrn, Cons, Lpt1, Lpt2, Lpt3, Com1, Com2, Pipe };

struct ResolvedName {
  BuiltInDevice Device = BuiltInDevice::None;
  std::string Options;   // the text after the device name's colon
  std::string HostPath;  // the absolute host path, when Device is None
  std::string DosPath;   // the full DOS path in upper case, when the name is on a mapped drive
  // On a mapped drive, the host path with the drive's entry followed, as the sysop knows the
  // directory: what the host path comes to while the entry stays as it is. The host path itself
  // where the entry names nothing.
  std::string ShownHostPath;
};

// The longest full path a name may come to, "." and ".." resolved: the DOS path on a mapped
// drive, the absolute host path otherwise.
inline constexpr std::size_t FullPathLimit = 129;

// A board under a DOS emulator keeps, beside QALSWEEP.CFG, a directory of one entry per drive,
// "c:" for drive C: (a symbolic link to a directory, or a directory), as Wine lays it out.
inline constexpr const char* DriveMapDirectoryName = "dosdevices";

struct MappedDrive {
  char Letter = 'C';
  // The entry in the map's directory: paths on the drive go below it, so that the opening
  // follows its link as it follows every other.
  std::string EntryPath;
  // What the entry stands for, every link followed, to tell which drive holds the current
  // directory; empty when it names nothing that exists.
  std::string Target;
};

struct DriveMap {
  bool Present = false;             // without the directory, every drive letter names "/"
  std::string Directory;            // the map's directory as a host path
  std::vector<MappedDrive> Drives;  // in letter order, one a letter
};

// The map beside QALSWEEP.CFG, in the current directory. An entry spelled in either case
// counts; where both are there, the first in byte order ("C:" before "c:").
DriveMap ReadDriveMap();

// The device a name of four characters and a colon means, in any letter case; None otherwise.
BuiltInDevice BuiltInDeviceOf(const std::string& name);

// The entry of the directory that the name means: the one spelled exactly so, otherwise the first
// in byte order that matches ignoring ASCII letter case, otherwise the name as written.
std::string FindEntryIgnoringCase(const std::string& directory, const std::string& name);

// A built-in device with its options, or the absolute host path of the name. A failure is raised
// at the caller's step: 68 for a drive that is not a letter, a drive the map lacks or a relative
// name without a readable current directory, 64 for a forbidden character, a wildcard, ".." above
// the root (of the drive, with the map) or a full path longer than FullPathLimit. Which devices
// an opening accepts is the caller's decision.
ResolvedName ResolvePath(const std::string& name, Location where);

// The same naming step for a look ahead: false where ResolvePath would fail, since that failure
// belongs to the step that opens the name and is reported there.
bool ResolvePathIfValid(const std::string& name, ResolvedName& resolved);
