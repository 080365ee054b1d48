// What both programs answer on their command line before they touch anything: the help and
// version texts they end with, and the refusal of an argument they do not take.
#pragma once

#include <string>
#include <string_view>

// An argument the program does not take, or a bad value for one.
inline constexpr int UsageStatus = 2;
// Standard output did not take the whole help or version text.
inline constexpr int UnwrittenAnswerStatus = 1;

// "<program> <version>", the version CMake's project gives, ended by LF.
std::string VersionLine(std::string_view program);

// Writes the help or version text the program ends with and returns the status it ends with:
// 0 when standard output took all of it. The caller ends the program.
int WriteAnswer(std::string_view text);

// One line on standard error naming the argument and pointing at --help; the usage status.
int RefuseArgument(std::string_view program, std::string_view message, std::string_view argument);

// What a program answers on its command line: its name, its help text, and whether -h asks for
// the help too.
struct ProgramAnswers {
  std::string_view Program;
  std::string_view HelpText;
  bool ShortHelp = false;
};

// The command line held no question: the program reads its arguments itself.
inline constexpr int NoQuestion = -1;

// Only a lone --help (or -h where the program takes it) or a lone --version is answered, with its
// text; either one beside any other argument is refused with the usage status, like any argument
// list the program does not take, naming the argument beside it. NoQuestion when no argument
// before a "--" asks for the help or the version.
int AnswerLoneQuestion(int argc, const char* const* argv, const ProgramAnswers& answers);
