#pragma once
// The validity window of a key package's leaf, in seconds since the epoch.
#include <cstdint>

#include "mls/wire/codec.h"

namespace lumafen::mls {

struct Lifetime {
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
  bool operator==(const Lifetime&) const = default;
};

inline Status decode(Reader& r, Lifetime& out) {
  LF_MLS_TRY(decode(r, out.not_before));
  return decode(r, out.not_after);
}

inline Status encode(Writer& w, const Lifetime& v) {
  LF_MLS_TRY(encode(w, v.not_before));
  return encode(w, v.not_after);
}

}  // namespace lumafen::mls
