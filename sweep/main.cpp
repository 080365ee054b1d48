// qalsweep: locks out and deletes expired TriBBS users in one unattended pass.
#include "runtime/command_line.h"
#include "sweep/run.h"

namespace {

constexpr const char* UsageText =
    "Usage: qalsweep\n"
    "Run with no argument in the directory of QALSWEEP.CFG: makes one pass over the\n"
    "TriBBS user file, locks out and deletes the expired users as the configuration\n"
    "says, and appends an entry to the run log. See qalsweep(1); qalsweep-report\n"
    "shows beforehand whom the run will mark.\n"
    "\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n";

}  // namespace

// An argument is never a request to sweep: the answer or the refusal is all that happens,
// before a file is opened or the console is touched.
int main(int argc, char** argv) {
  int answered = AnswerLoneQuestion(argc, argv, {"qalsweep", UsageText});
  if (answered != NoQuestion) return answered;
  if (argc > 1) return RefuseArgument("qalsweep", "takes no argument, not", argv[1]);
  return RunSweep();
}
