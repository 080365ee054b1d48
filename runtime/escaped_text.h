// Bytes shown as printable ASCII, so that a text of any bytes (an expiry text, a path) reads
// back unambiguously wherever a program shows it.
#pragma once

#include <cstddef>
#include <string>

// One byte as EscapedText escapes it: a control byte or a byte above 126 becomes \xNN, and a
// backslash is doubled when asked. Inline, as every listing row escapes its bytes.
inline char* PutEscapedByte(char* at, char byte, bool escapeBackslash) {
  constexpr char HexDigits[] = "0123456789ABCDEF";
  auto value = static_cast<unsigned char>(byte);
  if (byte == '\\' && escapeBackslash) {
    *at++ = '\\';
    *at++ = '\\';
  } else if (value < 32 || value > 126) {
    *at++ = '\\';
    *at++ = 'x';
    *at++ = HexDigits[value >> 4];
    *at++ = HexDigits[value & 0xF];
  } else {
    *at++ = byte;
  }
  return at;
}
// The longest escape: \xFF.
inline constexpr std::size_t EscapeRoom = 4;

inline std::string EscapedText(const std::string& bytes, bool escapeBackslash) {
  std::string visible;
  for (char byte : bytes) {
    char escaped[EscapeRoom];
    visible.append(escaped, PutEscapedByte(escaped, byte, escapeBackslash));
  }
  return visible;
}
