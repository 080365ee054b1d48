// The command-line answers shared by the sweep and the report tool.
#include "runtime/command_line.h"

#include "host/host_console.h"

std::string VersionLine(std::string_view program) {
  return std::string(program) + " " + QALSWEEP_VERSION + "\n";
}

int WriteAnswer(std::string_view text) {
  return WriteStandardOutputWhole(text) ? 0 : UnwrittenAnswerStatus;
}

int RefuseArgument(std::string_view program, std::string_view message, std::string_view argument) {
  std::string line(program);
  line.append(": ").append(message).append(" '").append(argument).append("'; try '");
  line.append(program).append(" --help'");
  WriteStandardErrorLine(line);
  return UsageStatus;
}
