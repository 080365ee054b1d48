// The configuration reader over arbitrary bytes: each read either gives an item or fails with
// 62, 6 or 13; the end of the data holds once reached; text values are drawn from the input in
// order, without NUL bytes; and a reader fed in small pieces reads exactly what a reader over
// the whole file reads.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "runtime/item_reader.h"

namespace {

enum class Kind { Text, Number, Integer };

constexpr Kind ConfigKinds[] = {Kind::Text,   Kind::Text, Kind::Number, Kind::Text, Kind::Integer,
                                Kind::Number, Kind::Text, Kind::Text,   Kind::Text};
constexpr int FreeReadCount = 16;
constexpr int ReadsAfterEnd = 2;
constexpr char CtrlZ = 26;

struct Item {
  Kind Of;
  Text Value;          // text items
  std::uint32_t Bits;  // number and integer items, as their bit pattern
  int Failure;         // 0, or the error number
  bool operator==(const Item&) const = default;
};

Item ReadOne(ItemReader& reader, Kind kind) {
  Item item{kind, {}, 0, 0};
  try {
    if (kind == Kind::Text) {
      item.Value = ReadTextItem(reader);
    } else if (kind == Kind::Number) {
      float value = ReadNumberItem(reader);
      std::memcpy(&item.Bits, &value, sizeof value);
    } else {
      item.Bits = static_cast<std::uint16_t>(ReadIntegerItem(reader));
    }
  } catch (const RunFailure& failure) {
    RequireNumberIn(failure, {ErrInputPastEnd, ErrOverflow, ErrTypeMismatch});
    item.Failure = failure.Number;
  }
  return item;
}

std::vector<Item> ReadAll(ItemReader& reader, const std::vector<Kind>& kinds) {
  std::vector<Item> items;
  for (Kind kind : kinds) {
    items.push_back(ReadOne(reader, kind));
    if (items.back().Failure != 0) break;
  }
  if (!items.empty() && items.back().Failure == ErrInputPastEnd) {
    for (int i = 0; i < ReadsAfterEnd; ++i) {
      Item again = ReadOne(reader, kinds[static_cast<std::size_t>(i) % kinds.size()]);
      Require(again.Failure == ErrInputPastEnd,
              "a read after the end of the data did not fail with 62");
    }
  }
  return items;
}

bool IsSubsequence(const Text& part, const Text& whole) {
  std::size_t at = 0;
  for (char byte : part) {
    at = whole.find(byte, at);
    if (at == Text::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint8_t plan = data[0];
  std::size_t chunk = 1 + data[1] % 7;
  Text file = ExactText(data + 2, size - 2);

  std::vector<Kind> kinds(std::begin(ConfigKinds), std::end(ConfigKinds));
  if (plan & 1) {
    kinds.clear();
    for (int i = 0; i < FreeReadCount; ++i)
      kinds.push_back(static_cast<Kind>((plan >> (1 + i % 3)) % 3));
  }

  ItemReader whole = ItemReaderOver(file);
  std::vector<Item> items = ReadAll(whole, kinds);

  Text drawn;
  for (const Item& item : items) {
    if (item.Of != Kind::Text || item.Failure != 0) continue;
    Require(item.Value.find('\0') == Text::npos, "a text item holds a NUL byte");
    drawn += item.Value;
  }
  Text dataBeforeEnd = file.substr(0, file.find(CtrlZ));
  Require(IsSubsequence(drawn, dataBeforeEnd),
          "text items hold bytes not taken in order from the data");

  std::size_t at = 0;
  ItemReader pieces;
  pieces.Fill = [&](char* into, std::size_t count) {
    std::size_t taken = std::min({count, chunk, file.size() - at});
    std::memcpy(into, file.data() + at, taken);
    at += taken;
    return taken;
  };
  Require(ReadAll(pieces, kinds) == items, "a reader fed in pieces reads other items");
  return 0;
}
