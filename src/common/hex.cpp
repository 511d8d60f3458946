#include "common/hex.h"

#include <array>
#include <cstdint>

#include "common/byte_scan.h"
#include "common/utf8.h"

namespace lumafen {

std::string hex_encode(BytesView b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(b.size() * 2);
  for (std::size_t i = 0; i < b.size(); ++i) {
    out[2 * i] = digits[b[i] >> 4];
    out[2 * i + 1] = digits[b[i] & 15];
  }
  return out;
}

namespace {

constexpr std::uint8_t NOT_HEX = 0xFF;

// The value of each hex digit, NOT_HEX for every other byte.
constexpr std::array<std::uint8_t, 256> NIBBLES = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(NOT_HEX);
  for (std::uint8_t i = 0; i < 10; ++i) t['0' + i] = i;
  for (std::uint8_t i = 0; i < 6; ++i) t['a' + i] = t['A' + i] = static_cast<std::uint8_t>(10 + i);
  return t;
}();

}  // namespace

bool hex_decode(std::string_view s, Bytes& out, HexError* err) {
  // The length is checked before any digit is looked at.
  if (s.size() % 2 != 0) {
    if (err) err->description = "Odd number of digits";
    return false;
  }
  // Sized up front: the fill is one memset, cheaper than push_back's check per byte.
  Bytes result(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const std::uint8_t hi = NIBBLES[static_cast<unsigned char>(s[i])];
    const std::uint8_t lo = NIBBLES[static_cast<unsigned char>(s[i + 1])];
    if ((hi | lo) == NOT_HEX) {
      const std::size_t at = hi == NOT_HEX ? i : i + 1;
      // A byte outside ASCII is named as the character of that code point.
      if (err)
        err->description = "Invalid character " + debug_char(static_cast<unsigned char>(s[at])) +
                           " at position " + std::to_string(at);
      return false;
    }
    result[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  out = std::move(result);
  return true;
}

std::optional<Bytes> hex_decode(std::string_view s) {
  Bytes out;
  if (!hex_decode(s, out)) return std::nullopt;
  return out;
}

bool is_hex_digits(std::string_view s) {
  return no_byte_flagged(s, [](unsigned char c) -> unsigned char {
    const auto digit = static_cast<unsigned char>(c - '0');
    const auto letter = static_cast<unsigned char>((c | 0x20) - 'a');  // either case
    return (digit > 9) & (letter > 5);
  });
}

}  // namespace lumafen
