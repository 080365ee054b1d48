// Stand-in until the user file lands.
#include "sweep/user_file.h"

std::int64_t OpenUserFile(SweepConfig&) { return 0; }
std::int64_t OpenUserFileReadOnly(SweepConfig&) { return 0; }
Text ReadExpiryText(std::int64_t) { return {}; }
std::int16_t ReadLockWord(std::int64_t) { return 0; }
std::int16_t ReadDeleteWord(std::int64_t) { return 0; }
std::int16_t ReadSecurityLevel(std::int64_t) { return 0; }
void WriteLockWord(std::int64_t, std::int16_t) {}
void WriteDeleteWord(std::int64_t, std::int16_t) {}
