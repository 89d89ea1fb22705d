// Hexadecimal digits: the value of one, and a byte written as two.
#pragma once

#include <string>

namespace tervo::hex {

// The value of a hex digit of either case; -1 for any other character.
constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the byte's two upper-case hex digits ("2F").
inline void append_byte(std::string& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

}  // namespace tervo::hex
