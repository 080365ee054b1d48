// Stand-in until the run log lands.
#include "sweep/run_log.h"

void AppendRunLog(const Text&, const Text&, const Text&, const Text&, const Text&, const Text&,
                  const Text&) {}
void OpenForAppend(const Text&) {}
