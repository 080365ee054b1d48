// The dry run as one JSON document, written through nlohmann/json: the settings, then one row
// object a line as the rows are judged, then the totals.
#include <nlohmann/json.hpp>

#include "runtime/errors.h"
#include "runtime/number_text.h"
#include "report/report.h"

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

Json NewWord(const ReportRow& row, std::int16_t word) {
  return row.Outcome == Verdict::Expired ? Json(word) : Json(nullptr);
}

}  // namespace

Text FormatJsonStart(const SweepConfig& config, const ResolvedName& resolved,
                     const Text& dateText, std::int64_t recordCount, bool allRecords) {
  Text userFile = config.BbsDirectory + "MWORK\\USERS.DAT";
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
  return "{\"settings\":" + Dumped(settings) + ",\n\"rows\":[";
}

Text FormatJsonRow(const ReportRow& row, bool firstRow) {
  Json object = {
      {"record", row.RecordNumber},
      {"offset", row.RecordBase},
      {"level", row.Level},
      {"expiry", VisibleText(row.ExpiryText)},
      {"expiry_latin1", Latin1CodePoints(row.ExpiryText)},
      {"lock", row.LockWord},
      {"delete", row.DeleteWord},
      {"verdict", VerdictText(row.Outcome)},
      {"new_lock", NewWord(row, row.NewLockWord)},
      {"new_delete", NewWord(row, row.NewDeleteWord)},
      {"flags", FlagWords(row)},
  };
  return (firstRow ? "\n" : ",\n") + Dumped(object);
}

Text FormatJsonEnd(const ReportTotals& totals) {
  Json object = {
      {"record_count", totals.RecordCount},
      {"checked", totals.CheckedCount},
      {"deleted", totals.DeletedCount},
      {"locked_out", totals.LockedCount},
      {"flagged_unlisted", totals.FlaggedUnlisted},
      {"stop", totals.Stops ? Json{{"record", totals.CheckedCount},
                                   {"error", ErrTypeMismatch},
                                   {"text", ErrorText(ErrTypeMismatch)}}
                            : Json(nullptr)},
  };
  return "\n],\n\"totals\":" + Dumped(object) + "}\n";
}
