#pragma once
// Whole-text byte checks that stay fast on the long hex texts of a queue
// fetch: a fixed-length inner loop with no exit is one the compiler
// vectorises even at -O2, where a byte-by-byte early return is not.
#include <cstddef>
#include <string_view>

namespace lumafen {

// Whether `flagged` (1 for a bad byte, 0 otherwise) is 0 for every byte of s.
template <class Flagged>
bool no_byte_flagged(std::string_view s, Flagged flagged) {
  constexpr std::size_t block = 256;
  unsigned char bad = 0;
  std::size_t i = 0;
  for (; i + block <= s.size() && bad == 0; i += block)
    for (std::size_t j = 0; j < block; ++j) bad |= flagged(static_cast<unsigned char>(s[i + j]));
  for (; i < s.size() && bad == 0; ++i) bad |= flagged(static_cast<unsigned char>(s[i]));
  return bad == 0;
}

}  // namespace lumafen
