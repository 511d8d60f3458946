#pragma once
// Lowercase hex out, either case in.
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace lumafen {

std::string hex_encode(BytesView b);

// Strict: even length, only hex digits. Fails with the description of the
// first fault: "Odd number of digits" or "Invalid character {:?} at position {}".
struct HexError {
  std::string description;
};
bool hex_decode(std::string_view s, Bytes& out, HexError* err = nullptr);
std::optional<Bytes> hex_decode(std::string_view s);

// Whether every character is a hex digit of either case; the length is not
// judged. For digits that must be valid but whose value is not needed.
bool is_hex_digits(std::string_view s);

}  // namespace lumafen
