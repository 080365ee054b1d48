// The dry run as one JSON document: the settings, then one row object a line as the rows are
// judged, then the totals. The settings and the totals, made once, go through nlohmann/json.
#include "report/report_json.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "report/report_format.h"
#include "runtime/errors.h"
#include "runtime/number_text.h"
#include "sweep/user_file.h"

namespace {

// Members in the order written here, not sorted.
using Json = nlohmann::ordered_json;

// Texts from the files may hold any byte, and JSON holds only Unicode. Each byte is taken for
// the code point of its value (U+0000 to U+00FF, as Latin-1 maps them), which is always valid
// UTF-8, so that a reader gets the bytes back by encoding the string as Latin-1.
std::string Latin1CodePoints(const Text& bytes) {
  std::string utf8;
  for (char byte : bytes) {
    auto value = static_cast<unsigned char>(byte);
    if (value < 0x80) {
      utf8 += byte;
    } else {
      utf8 += static_cast<char>(0xC0 | (value >> 6));
      utf8 += static_cast<char>(0x80 | (value & 0x3F));
    }
  }
  return utf8;
}

// Every string here is valid UTF-8 by construction, so the strict handler never throws; the
// output is plain ASCII, with \u escapes for every other code point.
Text Dumped(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::strict);
}

// The day in ISO 8601 form, from mm-dd-yyyy.
std::string IsoDate(const Text& dateText) {
  return dateText.substr(6, 4) + "-" + dateText.substr(0, 2) + "-" + dateText.substr(3, 2);
}

// The grace days as the heading shows them, to seven significant digits, so that a value such
// as 1.1 is not written as the 1.100000023841858 its single-precision value holds.
double ShownNumber(float value) { return std::stod(NumberText(value)); }

// A row is written straight into the listing, byte for byte as the library dumps the same object
// with ASCII output: no object is built per row.
constexpr char HexDigits[] = "0123456789abcdef";

char* PutNewWord(char* at, const ReportRow& row, std::int16_t word) {
  return row.Outcome == Verdict::Expired ? PutNumber(at, word) : PutLiteral(at, "null");
}

// The library's escapes inside a JSON string: its short ones, and \u00xx (lower-case digits) for
// every other control byte and every byte from 0x7F up.
char* PutStringEscape(char* at, char byte) {
  auto value = static_cast<unsigned char>(byte);
  switch (byte) {
    case '\b': return PutLiteral(at, "\\b");
    case '\t': return PutLiteral(at, "\\t");
    case '\n': return PutLiteral(at, "\\n");
    case '\f': return PutLiteral(at, "\\f");
    case '\r': return PutLiteral(at, "\\r");
    case '"': return PutLiteral(at, "\\\"");
    case '\\': return PutLiteral(at, "\\\\");
    default: break;
  }
  at = PutLiteral(at, "\\u00");
  *at++ = HexDigits[value >> 4];
  *at++ = HexDigits[value & 0xF];
  return at;
}

// A byte inside a JSON string, taken for the code point of its value.
char* PutStringByte(char* at, char byte) {
  auto value = static_cast<unsigned char>(byte);
  if (value < 0x20 || value >= 0x7F || byte == '"' || byte == '\\') {
    return PutStringEscape(at, byte);
  }
  *at++ = byte;
  return at;
}

// Room for a row whatever it holds: the names, the numbers and every flag with room to spare,
// and for each expiry byte its two escapes at their longest, \\xFF and \u00ff.
constexpr std::size_t JsonRowRoom = 384;
constexpr std::size_t JsonExpiryByteRoom = 11;

}  // namespace

Text FormatJsonStart(const SweepConfig& config, const ResolvedName& resolved,
                     const Text& dateText, const Text& clockTimeText, std::int64_t recordCount,
                     bool allRecords) {
  Text userFile = ConfiguredUserFileName(config);
  Json settings = {
      {"user_file", EscapedText(userFile, false)},
      {"user_file_latin1", Latin1CodePoints(userFile)},
      {"today", IsoDate(dateText)},
      {"record_count", recordCount},
      {"max_level", config.MaxSweepLevel},
      {"grace_days", ShownNumber(config.GraceDays)},
      {"lock", config.LockMode},
      {"delete", config.DeleteMode},
      {"all_records", allRecords},
  };
  if (!resolved.DosPath.empty()) {
    settings["user_file_dos"] = EscapedText(resolved.DosPath, false);
    settings["user_file_host"] = EscapedText(resolved.ShownHostPath, false);
  }
  // What a restore needs to tell this board's user file from any other's, and when the listing
  // was taken; added after the members above, which readers already know.
  settings["user_file_path"] = EscapedText(resolved.HostPath, false);
  settings["user_file_path_latin1"] = Latin1CodePoints(resolved.HostPath);
  if (!resolved.DosPath.empty()) {
    settings["user_file_dos_latin1"] = Latin1CodePoints(resolved.DosPath);
  }
  settings["taken"] = clockTimeText.empty() ? Json(nullptr)
                                            : Json(IsoDate(dateText) + "T" + clockTimeText);
  return "{\"settings\":" + Dumped(settings) + ",\n\"rows\":[";
}

void AppendJsonRow(Text& listing, const ReportRow& row, bool firstRow) {
  char* at = OpenRow(listing, JsonRowRoom + row.ExpiryText.size() * JsonExpiryByteRoom);
  if (!firstRow) *at++ = ',';
  at = PutLiteral(at, "\n{\"record\":");
  at = PutNumber(at, row.RecordNumber);
  at = PutNumber(PutLiteral(at, ",\"offset\":"), row.RecordBase);
  at = PutNumber(PutLiteral(at, ",\"level\":"), row.Level);
  at = PutLiteral(at, ",\"expiry\":\"");
  if (IsPlainText(row.ExpiryText)) {
    at = PutLiteral(PutText(at, row.ExpiryText), "\",\"expiry_latin1\":\"");
    at = PutText(at, row.ExpiryText);
  } else {
    for (char byte : row.ExpiryText) {
      char escaped[EscapeRoom];
      char* end = PutEscapedByte(escaped, byte, true);
      for (char* shown = escaped; shown != end; ++shown) at = PutStringByte(at, *shown);
    }
    at = PutLiteral(at, "\",\"expiry_latin1\":\"");
    for (char byte : row.ExpiryText) at = PutStringByte(at, byte);
  }
  at = PutNumber(PutLiteral(at, "\",\"lock\":"), row.LockWord);
  at = PutNumber(PutLiteral(at, ",\"delete\":"), row.DeleteWord);
  at = PutLiteral(PutText(PutLiteral(at, ",\"verdict\":\""), VerdictWord(row.Outcome)), "\"");
  at = PutNewWord(PutLiteral(at, ",\"new_lock\":"), row, row.NewLockWord);
  at = PutNewWord(PutLiteral(at, ",\"new_delete\":"), row, row.NewDeleteWord);
  at = PutLiteral(at, ",\"flags\":[");
  char* flags = PutLiteral(at, "\"");
  char* flagsEnd = PutFlagWords(flags, row, "\",\"");
  at = flagsEnd == flags ? at : PutLiteral(flagsEnd, "\"");
  at = PutLiteral(at, "]}");
  CloseRow(listing, at);
}

Text FormatJsonEnd(const ReportTotals& totals) {
  Json object = {
      {"record_count", totals.RecordCount},
      {"checked", totals.CheckedCount},
      {"deleted", totals.DeletedCount},
      {"locked_out", totals.LockedCount},
      {"flagged_unlisted", totals.FlaggedUnlisted},
      {"change_tonight", totals.ChangedCount},
      {"stop", totals.Stops ? Json{{"record", totals.CheckedCount},
                                   {"error", ErrTypeMismatch},
                                   {"text", ErrorText(ErrTypeMismatch)}}
                            : Json(nullptr)},
  };
  return "\n],\n\"totals\":" + Dumped(object) + "}\n";
}
