// The run log: one five-line entry appended per run through channel 3.
#pragma once

#include "sweep/types.h"

void AppendRunLog(const Text& logPath, const Text& headerLine, const Text& title,
                  const Text& version, const Text& noticeLine, const Text& deletedText,
                  const Text& lockedText);
void OpenForAppend(const Text& path);
