// The look at QALSWEEP.CFG: the configuration read again from its bytes as the run reads it, each
// item then looked at where it stands in the file.
#include "report/report_lint.h"

#include <algorithm>
#include <string_view>

#include "report/report_failure.h"
#include "report/report_format.h"
#include "runtime/number_scan.h"
#include "runtime/text.h"
#include "sweep/config.h"

namespace {

constexpr int DeleteModeItem = 7;
constexpr int LockModeItem = 8;
constexpr int LogItem = 9;
// So much of an item's text is shown in a warning.
constexpr std::size_t ShownLimit = 40;

Text Quoted(std::string_view bytes) {
  Text shown = EscapedText(Text(bytes.substr(0, ShownLimit)), false);
  return "\"" + shown + (bytes.size() > ShownLimit ? "...\"" : "\"");
}

// Lines as an editor counts them: an LF, or a CR that no LF follows, ends one.
int LineAt(std::string_view data, std::size_t offset) {
  int line = 1;
  for (std::size_t at = 0; at < offset && at < data.size(); ++at) {
    if (data[at] == '\n' || (data[at] == '\r' && (at + 1 == data.size() || data[at + 1] != '\n'))) {
      ++line;
    }
  }
  return line;
}

Text Warning(std::string_view data, std::size_t offset, int item, const Text& what) {
  return "qalsweep-report: warning: " + Text(ConfigFileName) + " line " +
         std::to_string(LineAt(data, offset)) + ", item " + std::to_string(item) + ": " + what;
}

bool IsSeparatorByte(char byte) { return byte == ',' || byte == '\r' || byte == '\n'; }

// A number item: its own text, the separator that ended it left off; and whether another item
// starts on its line after a blank, as "30 days" makes "days" the next item.
void WarnOfNumber(std::string_view data, const ConfigItemPlace& place, int item,
                  std::vector<Text>& warnings) {
  std::string_view written = data.substr(place.Start, place.End - place.Start);
  std::size_t length = written.size();
  while (length > 0 && (IsSeparatorByte(written[length - 1]) || written[length - 1] == ' ')) {
    --length;
  }
  std::string_view own = written.substr(0, length);
  NumberScan scan = ScanNumberOrFailure(std::string(own));
  std::string_view after = own.substr(std::min(scan.Length, own.size()));
  bool nextOnTheLine = !written.empty() && !IsSeparatorByte(written.back()) &&
                       place.End < data.size() && data[place.End] != EndOfFileMark;
  if (!scan.AnyDigit && !own.empty()) {
    warnings.push_back(Warning(data, place.Start, item,
                               Quoted(own) + " holds no number and reads as 0"));
  } else if (!after.empty()) {
    warnings.push_back(Warning(data, place.Start, item,
                               "text after the number, " + Quoted(after) + ", is ignored"));
  }
  if (nextOnTheLine) {
    std::string_view next = data.substr(place.End);
    next = next.substr(0, next.find_first_of(",\r\n"));
    warnings.push_back(Warning(data, place.Start, item,
                               "text after the number, " + Quoted(next) + ", is read as item " +
                                   std::to_string(item + 1) +
                                   ", and every later item moves down by one"));
  }
}

void WarnOfMode(std::string_view data, const ConfigItemPlace& place, int item, const char* word,
                const char* mode, std::vector<Text>& warnings) {
  const Text& value = place.Value;
  if (ModeWordIsOn(value, word) || value.empty() || UpperCaseFormIs(value, "N") ||
      UpperCaseFormIs(value, "NO")) {
    return;
  }
  warnings.push_back(Warning(data, place.Start, item,
                             Quoted(value) + " is neither Y, YES, " + word +
                                 " or X, which turn " + mode + " mode on, nor N, NO or empty; " +
                                 mode + " mode is off"));
}

void WarnOfLog(std::string_view data, const ConfigItemPlace& place, std::vector<Text>& warnings) {
  const Text& value = place.Value;
  NumberScan scan = ScanNumberOrFailure(value);
  bool answer = UpperCaseFormIs(value, "Y") || UpperCaseFormIs(value, "YES") ||
                UpperCaseFormIs(value, "N");
  bool number = scan.AnyDigit && scan.Length == value.size();
  if (!answer && !number) return;
  warnings.push_back(Warning(data, place.Start, LogItem,
                             Quoted(value) + " reads as " + (answer ? "an answer" : "a number") +
                                 ", not as the run log's path: the run appends its entry to a "
                                 "file of that name (NO or an empty item writes no log)"));
}

// Anything but blanks and line ends after item 9, before the end of the data, is a tenth item:
// an item split by a comma, or a line too many, has moved the nine.
void WarnOfMoreItems(std::string_view data, const ConfigItemPlace& last,
                     std::vector<Text>& warnings) {
  std::string_view rest = data.substr(last.End);
  rest = rest.substr(0, rest.find(EndOfFileMark));
  std::size_t first = rest.find_first_not_of(std::string_view(" \r\n\0", 4));
  if (first == std::string_view::npos) return;
  std::string_view tenth = rest.substr(first);
  tenth = tenth.substr(0, tenth.find_first_of(",\r\n"));
  warnings.push_back(Warning(data, last.End + first, LogItem + 1,
                             "more than nine items: " + Quoted(tenth) +
                                 " and what follows is not read; a comma outside double quotes "
                                 "ends an item"));
}

}  // namespace

std::vector<Text> ConfigWarnings(const std::string& bytes) {
  ConfigItemPlaces places;
  try {
    ReadConfigBytes(bytes, places);
  } catch (const RunFailure&) {
    return {};
  }
  std::vector<Text> warnings;
  for (int item = 1; item <= ConfigItemCount; ++item) {
    const ConfigItemPlace& place = places[static_cast<std::size_t>(item - 1)];
    if (place.Number) WarnOfNumber(bytes, place, item, warnings);
  }
  WarnOfMode(bytes, places[DeleteModeItem - 1], DeleteModeItem, "DEL", "delete", warnings);
  WarnOfMode(bytes, places[LockModeItem - 1], LockModeItem, "LOCK", "lock", warnings);
  WarnOfLog(bytes, places[LogItem - 1], warnings);
  WarnOfMoreItems(bytes, places[LogItem - 1], warnings);
  return warnings;
}

void WarnOfConfig() {
  std::string bytes;
  if (!ReadConfigFileBytes(bytes)) return;
  for (const Text& warning : ConfigWarnings(bytes)) WriteToolNote(warning);
}
