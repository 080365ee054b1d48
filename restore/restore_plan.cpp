// Reading a plan: the document qalsweep-report --json wrote before the night, read whole and
// held to the ranges the report writes, so that no value of a plan cut short, of another
// program or edited by hand ever reaches the user file.
#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "restore/restore.h"
#include "sweep/user_file.h"

namespace {

using Json = nlohmann::json;

constexpr std::int64_t WordLow = std::numeric_limits<std::int16_t>::min();
constexpr std::int64_t WordHigh = std::numeric_limits<std::int16_t>::max();
// The largest record number whose offset a 64-bit count holds.
constexpr std::int64_t RecordNumberLimit = std::numeric_limits<std::int64_t>::max() /
                                           UserRecordSize;

// Why a member is refused, as the message names it: "row 3: \"level\" ...".
std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

bool WholeNumber(const Json& value, std::int64_t low, std::int64_t high, std::int64_t& number) {
  if (value.is_number_unsigned()) {
    auto unsignedNumber = value.get<std::uint64_t>();
    if (unsignedNumber > static_cast<std::uint64_t>(high)) return false;
    number = static_cast<std::int64_t>(unsignedNumber);
    return number >= low;
  }
  if (!value.is_number_integer()) return false;
  number = value.get<std::int64_t>();
  return number >= low && number <= high;
}

// The bytes of a string of code points U+0000 to U+00FF, which the report writes for a text of
// any bytes; false for any code point above. The library has checked the UTF-8 already.
bool Latin1Bytes(const std::string& utf8, std::string& bytes) {
  bytes.clear();
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
      bytes += utf8[at];
    } else if ((lead == 0xC2 || lead == 0xC3) && at + 1 < utf8.size()) {
      bytes += static_cast<char>(((lead & 0x03) << 6) | (utf8[++at] & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

// Reads the members of one object, the settings or a row, each against its range; the first
// member refused names the reason.
struct MemberReader {
  const Json& Object;
  std::string Where;  // "settings", "row 3"
  std::string& Refusal;

  bool Refuse(std::string_view name, std::string_view expected) const {
    Refusal = Where + ": " + Quoted(name) + " " + std::string(expected);
    return false;
  }

  const Json* Find(std::string_view name) const {
    auto member = Object.find(name);
    return member == Object.end() ? nullptr : &*member;
  }

  bool Number(std::string_view name, std::int64_t low, std::int64_t high,
              std::int64_t& number) const {
    const Json* value = Find(name);
    if (value == nullptr) return Refuse(name, "is missing");
    if (WholeNumber(*value, low, high, number)) return true;
    return Refuse(name, "is not a whole number from " + std::to_string(low) + " to " +
                            std::to_string(high));
  }

  bool Word(std::string_view name, std::int16_t& word) const {
    std::int64_t number = 0;
    if (!Number(name, WordLow, WordHigh, number)) return false;
    word = static_cast<std::int16_t>(number);
    return true;
  }

  bool Flag(std::string_view name, bool& flag) const {
    const Json* value = Find(name);
    if (value == nullptr || !value->is_boolean()) return Refuse(name, "is not true or false");
    flag = value->get<bool>();
    return true;
  }

  bool String(std::string_view name, std::string& text) const {
    const Json* value = Find(name);
    if (value == nullptr || !value->is_string()) return Refuse(name, "is not a string");
    text = value->get<std::string>();
    return true;
  }

  bool Bytes(std::string_view name, std::string& bytes) const {
    std::string text;
    if (!String(name, text)) return false;
    if (Latin1Bytes(text, bytes)) return true;
    return Refuse(name, "holds a character above U+00FF, which stands for no byte");
  }
};

bool IsDigitsAt(std::string_view text, std::size_t from, std::size_t count) {
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                     text.begin() + static_cast<std::ptrdiff_t>(from + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// yyyy-mm-dd, as the report writes the day judged against.
bool IsIsoDate(std::string_view text) {
  return text.size() == 10 && IsDigitsAt(text, 0, 4) && text[4] == '-' && IsDigitsAt(text, 5, 2) &&
         text[7] == '-' && IsDigitsAt(text, 8, 2);
}

// yyyy-mm-ddThh:mm:ss, the day with the clock's time.
bool IsIsoMoment(std::string_view text) {
  return text.size() == 19 && IsIsoDate(text.substr(0, 10)) && text[10] == 'T' &&
         IsDigitsAt(text, 11, 2) && text[13] == ':' && IsDigitsAt(text, 14, 2) &&
         text[16] == ':' && IsDigitsAt(text, 17, 2);
}

struct PlanModes {
  bool Lock = false;
  bool Delete = false;
  std::int64_t RecordCount = 0;
};

bool ReadSettings(const Json& settings, Plan& plan, PlanModes& modes, std::string& refusal) {
  MemberReader reader{settings, "settings", refusal};
  if (!reader.Bytes("user_file_path_latin1", plan.UserFilePath)) return false;
  if (plan.UserFilePath.empty() || plan.UserFilePath.front() != '/') {
    return reader.Refuse("user_file_path_latin1", "is not an absolute host path");
  }
  if (reader.Find("user_file_dos_latin1") != nullptr &&
      !reader.Bytes("user_file_dos_latin1", plan.UserFileDosPath)) {
    return false;
  }
  if (!reader.String("today", plan.Today)) return false;
  if (!IsIsoDate(plan.Today)) return reader.Refuse("today", "is not a day YYYY-MM-DD");
  const Json* taken = reader.Find("taken");
  if (taken == nullptr) return reader.Refuse("taken", "is missing");
  if (!taken->is_null()) {
    if (!reader.String("taken", plan.Taken)) return false;
    if (!IsIsoMoment(plan.Taken)) {
      return reader.Refuse("taken", "is neither null nor a moment YYYY-MM-DDThh:mm:ss");
    }
  }
  return reader.Number("record_count", 0, RecordNumberLimit, modes.RecordCount) &&
         reader.Flag("lock", modes.Lock) && reader.Flag("delete", modes.Delete);
}

// The words the night wrote: for an expired user 1 for a mode that is on and 0 for one that is
// off, as the settings say; for any other row none, written as null.
bool ReadNewWord(const MemberReader& reader, std::string_view name, bool written, bool mode,
                 std::int16_t& word) {
  const Json* value = reader.Find(name);
  if (!written) {
    if (value != nullptr && value->is_null()) return true;
    return reader.Refuse(name, "is not null, as for a record the night does not write");
  }
  std::int64_t number = 0;
  if (value == nullptr || !WholeNumber(*value, 0, 1, number) || (number == 1) != mode) {
    return reader.Refuse(name, std::string("is not ") + (mode ? "1" : "0") +
                                   ", the word the night writes with its mode " +
                                   (mode ? "on" : "off"));
  }
  word = static_cast<std::int16_t>(number);
  return true;
}

bool ReadRow(const Json& object, std::int64_t index, const PlanModes& modes, PlanRow& row,
             std::string& refusal) {
  MemberReader reader{object, "row " + std::to_string(index), refusal};
  if (!object.is_object()) {
    refusal = reader.Where + " is not an object";
    return false;
  }
  row.Index = index;
  std::string verdict;
  if (!reader.Number("record", 1, RecordNumberLimit, row.RecordNumber) ||
      !reader.Number("offset", 0, std::numeric_limits<std::int64_t>::max(), row.RecordBase)) {
    return false;
  }
  if (row.RecordBase != (row.RecordNumber - 1) * UserRecordSize) {
    return reader.Refuse("offset", std::to_string(row.RecordBase) + " is not record " +
                                       std::to_string(row.RecordNumber) + "'s offset " +
                                       std::to_string((row.RecordNumber - 1) * UserRecordSize));
  }
  if (row.RecordNumber > modes.RecordCount) {
    refusal = reader.Where + ": record " + std::to_string(row.RecordNumber) +
              " lies past the " + std::to_string(modes.RecordCount) +
              " records the plan was taken of";
    return false;
  }
  if (!reader.Word("level", row.Level) || !reader.Bytes("expiry_latin1", row.ExpiryText) ||
      !reader.Word("lock", row.LockWord) || !reader.Word("delete", row.DeleteWord) ||
      !reader.String("verdict", verdict)) {
    return false;
  }
  if (row.ExpiryText.size() != static_cast<std::size_t>(ExpiryTextWidth)) {
    return reader.Refuse("expiry_latin1", "does not hold the " + std::to_string(ExpiryTextWidth) +
                                              " bytes of an expiry text");
  }
  if (verdict != "expired" && verdict != "current" && verdict != "exempt" && verdict != "stops") {
    return reader.Refuse("verdict", "is none of expired, current, exempt and stops");
  }
  row.Written = verdict == "expired";
  return ReadNewWord(reader, "new_lock", row.Written, modes.Lock, row.NewLockWord) &&
         ReadNewWord(reader, "new_delete", row.Written, modes.Delete, row.NewDeleteWord);
}

// A record named by two rows could be put back from either: the plan is not the report's.
bool SortRows(std::vector<PlanRow>& rows, std::string& refusal) {
  std::sort(rows.begin(), rows.end(), [](const PlanRow& a, const PlanRow& b) {
    return a.RecordNumber != b.RecordNumber ? a.RecordNumber < b.RecordNumber : a.Index < b.Index;
  });
  auto twice = std::adjacent_find(rows.begin(), rows.end(), [](const PlanRow& a, const PlanRow& b) {
    return a.RecordNumber == b.RecordNumber;
  });
  if (twice == rows.end()) return true;
  refusal = "rows " + std::to_string(twice->Index) + " and " + std::to_string(twice[1].Index) +
            " both name record " + std::to_string(twice->RecordNumber);
  return false;
}

bool ReadDocument(std::string_view document, Json& parsed, std::string& refusal) {
  try {
    parsed = Json::parse(document.begin(), document.end());
  } catch (const Json::parse_error& failure) {
    // The library counts the bytes it has read, the one it stopped at included.
    if (document.empty()) {
      refusal = "not a JSON document: the file is empty";
    } else if (failure.byte > document.size()) {
      refusal = "not a whole JSON document: it is cut short after its " +
                std::to_string(document.size()) + " bytes";
    } else {
      refusal = "not JSON: at byte " + std::to_string(failure.byte) + " of " +
                std::to_string(document.size());
    }
    return false;
  }
  if (!parsed.is_object() || !parsed.contains("settings") || !parsed["settings"].is_object() ||
      !parsed.contains("rows") || !parsed["rows"].is_array() || !parsed.contains("totals") ||
      !parsed["totals"].is_object()) {
    refusal = "not a document of qalsweep-report --json: it is no object of \"settings\", "
              "\"rows\" and \"totals\"";
    return false;
  }
  return true;
}

}  // namespace

bool ReadPlan(std::string_view document, Plan& plan, std::string& refusal) {
  Json parsed;
  PlanModes modes;
  if (!ReadDocument(document, parsed, refusal) ||
      !ReadSettings(parsed["settings"], plan, modes, refusal)) {
    return false;
  }
  const Json& rows = parsed["rows"];
  plan.Rows.assign(rows.size(), PlanRow{});
  for (std::size_t at = 0; at < rows.size(); ++at) {
    if (!ReadRow(rows[at], static_cast<std::int64_t>(at) + 1, modes, plan.Rows[at], refusal)) {
      return false;
    }
  }
  return SortRows(plan.Rows, refusal);
}
