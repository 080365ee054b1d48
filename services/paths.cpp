// Stand-in until the naming step lands.
#include "services/paths.h"

BuiltInDevice BuiltInDeviceOf(const std::string&) { return BuiltInDevice::None; }
std::string FindEntryIgnoringCase(const std::string&, const std::string& name) { return name; }
// The name becomes the host path unchanged, with no device and empty options; nothing is looked
// up.
ResolvedName ResolvePath(const std::string& name, Location) { return {BuiltInDevice::None, {}, name}; }
