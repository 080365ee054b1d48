// The naming step every opened name goes through: built-in device names, then the full host
// path, checked and with each component looked up regardless of letter case.
#pragma once

#include <string>

#include "services/errors.h"

enum class BuiltInDevice { None, Kybd, Scrn, Cons, Lpt1, Lpt2, Lpt3, Com1, Com2, Pipe };

struct ResolvedName {
  BuiltInDevice Device = BuiltInDevice::None;
  std::string Options;   // the text after the device name's colon
  std::string HostPath;  // the absolute host path, when Device is None
};

inline constexpr std::size_t FullPathLimit = 129;

BuiltInDevice BuiltInDeviceOf(const std::string& name);

// The entry of the directory that the name means: the one spelled exactly so, otherwise the first
// in byte order that matches ignoring ASCII letter case, otherwise the name as written.
std::string FindEntryIgnoringCase(const std::string& directory, const std::string& name);
ResolvedName ResolvePath(const std::string& name, Location where);
