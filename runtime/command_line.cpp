// The command-line answers shared by the sweep and the report tool.
#include "runtime/command_line.h"

#include "host/host_console.h"

std::string VersionLine(std::string_view program) {
  return std::string(program) + " " + QALSWEEP_VERSION + "\n";
}

int WriteAnswer(std::string_view text) {
  return WriteStandardOutputWhole(text) ? 0 : UnwrittenAnswerStatus;
}

// Builds one line, such as: qalsweep-restore: unknown argument '-x'; try 'qalsweep-restore
// --help'. The caller returns the status as its own.
int RefuseArgument(std::string_view program, std::string_view message, std::string_view argument) {
  std::string line(program);
  line.append(": ").append(message).append(" '").append(argument).append("'; try '");
  line.append(program).append(" --help'");
  WriteStandardErrorLine(line);
  return UsageStatus;
}

namespace {

bool IsQuestion(std::string_view argument, const ProgramAnswers& answers) {
  return argument == "--help" || argument == "--version" ||
         (answers.ShortHelp && argument == "-h");
}

}  // namespace

// Looks at each argument up to "--", so a question is noticed wherever it stands among the
// options.
int AnswerLoneQuestion(int argc, const char* const* argv, const ProgramAnswers& answers) {
  // After "--" every argument is an operand, which the program refuses on its own.
  for (int index = 1; index < argc && std::string_view(argv[index]) != "--"; ++index) {
    std::string_view question = argv[index];
    if (!IsQuestion(question, answers)) continue;
    if (argc > 2) {
      std::string message(question);
      message += " is answered only alone, not beside";
      // Names a neighbour of the question: the second argument when the question is first,
      // otherwise the first. With "--check --help" that is "--check"; argc above 2 guarantees that
      // both exist.
      return RefuseArgument(answers.Program, message, argv[index == 1 ? 2 : 1]);
    }
    if (question == "--version") return WriteAnswer(VersionLine(answers.Program));
    return WriteAnswer(answers.HelpText);
  }
  return NoQuestion;
}
