#include "common/hex.h"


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
int nibble(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool hex_decode(std::string_view s, Bytes& out, HexError* err) {
  // The length is checked before any digit is looked at.
  if (s.size() % 2 != 0) {
    if (err) err->description = "Odd number of digits";
    return false;
  }
  Bytes result(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const int v = nibble(static_cast<unsigned char>(s[i]));
    if (v < 0) {
      // A byte outside ASCII is named as the character of that code point.
      if (err)
        err->description = "Invalid character " + debug_char(static_cast<unsigned char>(s[i])) +
                           " at position " + std::to_string(i);
      return false;
    }
    result[i / 2] = static_cast<std::uint8_t>(i % 2 ? (result[i / 2] | v) : (v << 4));
  }
  out = std::move(result);
  return true;
}

std::optional<Bytes> hex_decode(std::string_view s) {
  Bytes out;
  if (!hex_decode(s, out)) return std::nullopt;
  return out;
}

}  // namespace lumafen
