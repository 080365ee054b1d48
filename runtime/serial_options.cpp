// The DOS rules for a serial port's options: pieces split at commas, each checked alone.
#include "runtime/serial_options.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/text.h"

namespace {

constexpr std::size_t SerialOptionCount = 4;
// The largest speed this lets through, 9999999, fits even a 32-bit long, so the std::stol below
// cannot overflow.
constexpr std::size_t SpeedDigitsLimit = 7;
constexpr const char* SerialParityLetters = "NEOMS";  // none, even, odd, mark, space

// The empty test is needed because std::all_of is true of an empty range.
bool IsDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// An empty piece is always valid: it keeps the port's own setting.
bool IsSpeedOption(const std::string& piece) {
  return piece.empty() || (IsDigits(piece) && piece.size() <= SpeedDigitsLimit);
}

// Expects the piece already in upper case. Without the size test, find would also accept a run of
// letters such as "EO".
bool IsParityOption(const std::string& piece) {
  return piece.empty() ||
         (piece.size() == 1 && std::string(SerialParityLetters).find(piece) != std::string::npos);
}

bool IsDataBitsOption(const std::string& piece) {
  return piece.empty() || (piece.size() == 1 && piece[0] >= '5' && piece[0] <= '8');
}

bool IsStopBitsOption(const std::string& piece) {
  return piece.empty() || piece == "1" || piece == "2";
}

}  // namespace

SerialOptions ReadSerialOptions(const std::string& text, Location where) {
  // Starting with one piece gives back() something to append to: "9600,,8" becomes "9600", "" and
  // "8".
  std::vector<std::string> pieces(1);
  for (char byte : text) {
    if (byte == ',') {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(byte);
    }
  }
  // Counted before the resize, which would silently drop a fifth piece; "9600,N,8,1," has five,
  // the last one empty.
  if (pieces.size() > SerialOptionCount) RaiseError(ErrBadFileName, where);
  // Pads with empty pieces, so that indexes 0 to 3 exist.
  pieces.resize(SerialOptionCount);
  const std::string& speed = pieces[0];
  const std::string parity = UpperCaseText(pieces[1]);
  const std::string& data = pieces[2];
  const std::string& stop = pieces[3];
  if (!IsSpeedOption(speed) || !IsParityOption(parity) || !IsDataBitsOption(data) ||
      !IsStopBitsOption(stop)) {
    RaiseError(ErrBadFileName, where);
  }
  SerialOptions options;
  if (!speed.empty()) options.Speed = std::stol(speed);
  if (!parity.empty()) options.Parity = parity[0];
  // The check above left one digit, so '8' - '0' gives 8.
  if (!data.empty()) options.DataBits = data[0] - '0';
  if (!stop.empty()) options.StopBits = stop[0] - '0';
  return options;
}
