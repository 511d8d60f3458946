#pragma once
// The sealed part naming a private message's sender: its leaf, the ratchet
// generation of the key, and the reuse guard mixed into the nonce.
#include <array>
#include <cstdint>

#include "mls/wire/codec.h"

namespace lumafen::mls {

struct SenderData {
  std::uint32_t leaf_index = 0;
  std::uint32_t generation = 0;
  std::array<std::uint8_t, 4> reuse_guard{};
  bool operator==(const SenderData&) const = default;
};

inline Status decode(Reader& r, SenderData& out) {
  LF_MLS_TRY(decode(r, out.leaf_index));
  LF_MLS_TRY(decode(r, out.generation));
  return decode(r, out.reuse_guard);
}

inline Status encode(Writer& w, const SenderData& v) {
  LF_MLS_TRY(encode(w, v.leaf_index));
  LF_MLS_TRY(encode(w, v.generation));
  return encode(w, v.reuse_guard);
}

}  // namespace lumafen::mls
