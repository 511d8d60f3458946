#pragma once
// Byte strings and views used across every layer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumafen {

using Bytes = std::vector<std::uint8_t>;
using BytesView = std::span<const std::uint8_t>;

inline BytesView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string_view as_chars(BytesView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

inline Bytes to_bytes(BytesView b) { return Bytes(b.begin(), b.end()); }

inline Bytes concat(std::initializer_list<BytesView> parts) {
  std::size_t n = 0;
  for (auto p : parts) n += p.size();
  Bytes out;
  out.reserve(n);
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Comparison whose time does not depend on where the inputs differ.
bool equal_ct(BytesView a, BytesView b);

// Whether every byte is zero, looking at all of them whatever they hold.
bool all_zero_ct(BytesView b);

}  // namespace lumafen
