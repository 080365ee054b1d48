// The naming step every opened name goes through: built-in device names, then the full host
// path, checked and with each component looked up regardless of letter case.
#pragma once

#include <string>

#include "runtime/errors.h"

enum class BuiltInDevice { None, Kybd, Scrn, Cons, Lpt1, Lpt2, Lpt3, Com1, Com2, Pipe };

struct ResolvedName {
  BuiltInDevice Device = BuiltInDevice::None;
  std::string Options;   // the text after the device name's colon
  std::string HostPath;  // the absolute host path, when Device is None
};

// The longest absolute host path a name may come to, "." and ".." resolved.
inline constexpr std::size_t FullPathLimit = 129;

// The device a name of four characters and a colon means, in any letter case; None otherwise.
BuiltInDevice BuiltInDeviceOf(const std::string& name);

// The entry of the directory that the name means: the one spelled exactly so, otherwise the first
// in byte order that matches ignoring ASCII letter case, otherwise the name as written.
std::string FindEntryIgnoringCase(const std::string& directory, const std::string& name);

// A built-in device with its options, or the absolute host path of the name. A failure is raised
// at the caller's step: 68 for a drive that is not a letter or a relative name without a readable
// current directory, 64 for a forbidden character, a wildcard, ".." above the root or a full
// path longer than FullPathLimit. Which devices an opening accepts is the caller's decision.
ResolvedName ResolvePath(const std::string& name, Location where);

// The same naming step for a look ahead: false where ResolvePath would fail, since that failure
// belongs to the step that opens the name and is reported there.
bool ResolvePathIfValid(const std::string& name, ResolvedName& resolved);
