// qalsweep: locks out and deletes expired TriBBS users in one unattended pass.
#include <string_view>

#include "runtime/command_line.h"
#include "sweep/run.h"

namespace {

constexpr const char* UsageText =
    "Usage: qalsweep\n"
    "Run with no argument in the directory of QALSWEEP.CFG: makes one pass over the TriBBS\n"
    "user file, locks out and deletes the expired users as the configuration says, and\n"
    "appends an entry to the run log. See qalsweep(1); qalsweep-report shows beforehand\n"
    "whom the run will mark.\n"
    "\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n";

// Any argument is a question, never a request to sweep: the answer is all that happens, before
// a file is opened or the console is touched.
int AnswerArgument(std::string_view argument) {
  if (argument == "--help") return WriteAnswer(UsageText);
  if (argument == "--version") return WriteAnswer(VersionLine("qalsweep"));
  return RefuseArgument("qalsweep", "takes no argument, not", argument);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return AnswerArgument(argv[1]);
  return RunSweep();
}
