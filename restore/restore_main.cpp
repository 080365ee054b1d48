// qalsweep-restore: puts back the words a night's sweep wrote, from the plan kept before it.
#include <string_view>

#include "host/host_files.h"
#include "restore/restore.h"
#include "runtime/command_line.h"
#include "runtime/fatal.h"

namespace {

// The numbers are written out by hand, so the 4 has to follow LeftAloneStatus and the options have
// to follow the tests in main.
constexpr const char* UsageText =
    "Usage: qalsweep-restore [--check] [--] PLAN\n"
    "Run in the directory of QALSWEEP.CFG: puts back the lock and delete words that the night\n"
    "of PLAN wrote, in every record that still holds them and the same user, and writes\n"
    "nothing else. PLAN is the output of qalsweep-report --changes --json kept before the\n"
    "sweep, as the nightly examples keep it.\n"
    "\n"
    "  --check          say what would be put back and what left alone, writing nothing\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --               ends the options; PLAN follows\n"
    "\n"
    "Exit status: 0 when every record of the plan holds its words from before the night, 4\n"
    "when some were left alone, 2 for a bad argument or a plan refused whole (nothing is\n"
    "written then), 1 when standard output did not take all of the help or version text, and\n"
    "the sweep's error number after a failure (its report on standard error).\n";

constexpr const char* Program = "qalsweep-restore";

int UsageError(std::string_view message, std::string_view argument) {
  return RefuseArgument(Program, message, argument);
}

}  // namespace

int main(int argc, char** argv) {
  // This comes first because a file opened while descriptor 1 or 2 is closed could be given that
  // number, and messages would then be written into it.
  if (!OpenMissingStandardDescriptors()) return CouldNotStartStatus;
  // Help and version are answered before any option is judged; whatever comes back other than
  // NoQuestion is already the exit status.
  int answered = AnswerLoneQuestion(argc, argv, {Program, UsageText, true});
  if (answered != NoQuestion) return answered;
  RestoreOptions options;
  bool optionsEnded = false;
  bool planGiven = false;
  for (int index = 1; index < argc; ++index) {
    std::string_view argument = argv[index];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument == "--check") {
      if (options.Check) return UsageError("takes each option once, not again", argument);
      options.Check = true;
    } else if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
      // A lone "-" is too short to be refused here and is taken as the plan's path; a name that
      // starts with a dash needs "--" before it.
      return UsageError("unknown argument", argument);
    } else if (planGiven) {
      return UsageError("takes one plan, not also", argument);
    } else {
      options.PlanPath = argument;
      // The flag, not an empty PlanPath, marks the plan as given, so an empty argument counts as
      // one and a second is still refused.
      planGiven = true;
    }
  }
  // The example goes in as the argument, so the message ends its sentence with it in quotes.
  if (!planGiven) return UsageError("needs the plan to put back, as in", "qalsweep-restore PLAN");
  return RunRestore(options);
}
