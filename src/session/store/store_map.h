#pragma once
// The MLS engine's whole persistent state and its byte encoding, which is the
// plaintext of the sealed state file.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "common/bytes.h"
#include "common/error.h"
#include "common/secret.h"
#include "common/writer.h"

namespace lumafen {

// Transparent, so that lookups by a view need no copy of the key.
struct BytesHash {
  using is_transparent = void;
  std::size_t operator()(BytesView b) const noexcept {
    return std::hash<std::string_view>{}(as_chars(b));
  }
  std::size_t operator()(const Bytes& b) const noexcept { return (*this)(BytesView(b)); }
};
struct BytesEqual {
  using is_transparent = void;
  bool operator()(BytesView a, BytesView b) const noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
};

using StorageMap = std::unordered_map<Bytes, Bytes, BytesHash, BytesEqual>;

// A hostile entry count never makes the decoder reserve more slots than this.
inline constexpr std::size_t MAP_PREALLOC_LIMIT = 1024;

// The exact length of the encoding of `map`.
std::size_t encoded_store_map_size(const StorageMap& map);

// Count, then per entry key length, value length, key, value; all counts and
// lengths 64-bit big-endian. The result is secret.
SecretBytes encode_store_map(const StorageMap& map);
// Appends the same encoding to `w`, for callers that seal it in place.
void write_store_map(Writer& w, const StorageMap& map);

// Every failure is Crypto "state is corrupt". A repeated key keeps its last value.
Result<StorageMap> decode_store_map(BytesView in);

}  // namespace lumafen
