// The plain expiry shape "MM/DD/YY" read straight from its digits: on any eight bytes it either
// declines or gives the general scanner's very day number, with any grace days.
#include <cstring>

#include "fuzz_support.h"
#include "sweep/calendar.h"

namespace {

constexpr std::size_t ExpiryFieldWidth = 8;

bool HasPlainShape(const Text& text) {
  if (text.size() != ExpiryFieldWidth) return false;
  for (std::size_t at = 0; at < ExpiryFieldWidth; ++at) {
    bool slash = at == 2 || at == 5;
    if (slash ? text[at] != '/' : text[at] < '0' || text[at] > '9') return false;
  }
  return true;
}

}  // namespace

// Two bytes of grace in quarter days, then the expiry text: eight bytes, or fewer or more to see
// the shape declined.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t Header = 2;
  if (size < Header) return 0;
  float grace = GraceFrom(data);
  Text text = ExactText(data + Header, size - Header);
  DayNumber plain;
  bool taken = PlainExpiryDayNumber(text, grace, plain);
  Require(taken == HasPlainShape(text), "the plain shape was taken or declined wrongly");
  if (!taken) return 0;
  DayNumber scanned;
  try {
    scanned = ScannedExpiryDayNumber(text, grace);
  } catch (const RunFailure&) {
    FuzzFail("the scanner failed on a text taken as plain");
  }
  Require(std::memcmp(&plain, &scanned, sizeof plain) == 0,
          "the plain reading differs from the scanner's");
  Require(ExpiryDayNumber(text, grace) == plain, "the expiry day number is not the plain one");
  return 0;
}
