#include "session/store/store_map.h"

#include <algorithm>
#include <cstdint>

#include "common/reader.h"
#include "common/writer.h"

namespace lumafen {

std::size_t encoded_store_map_size(const StorageMap& map) {
  std::size_t n = 8;
  for (const auto& [k, v] : map) n += 16 + k.size() + v.size();
  return n;
}

void write_store_map(Writer& w, const StorageMap& map) {
  w.u64(map.size());
  for (const auto& [k, v] : map) {
    w.u64(k.size());
    w.u64(v.size());
    w.bytes(k);
    w.bytes(v);
  }
}

SecretBytes encode_store_map(const StorageMap& map) {
  Writer w;
  // Sized once so the buffer never moves and leaves no unwiped copy behind.
  w.reserve(encoded_store_map_size(map));
  write_store_map(w, map);
  Bytes plain = w.take();
  WipeOnExit guard(plain);
  return SecretBytes(BytesView(plain));
}

Result<StorageMap> decode_store_map(BytesView in) {
  const auto corrupt = [] { return fail(Error::crypto("state is corrupt")); };
  Reader r(in);
  std::uint64_t count = 0;
  if (!r.u64(count)) return corrupt();
  StorageMap map;
  map.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, MAP_PREALLOC_LIMIT)));
  for (std::uint64_t i = 0; i < count; ++i) {
    // Both length words must be present before either is used; the reader
    // compares each length with what is left, so no end offset can wrap.
    std::uint64_t key_len = 0, value_len = 0;
    BytesView key, value;
    if (!r.u64(key_len) || !r.u64(value_len)) return corrupt();
    if (key_len > r.remaining() || !r.bytes(static_cast<std::size_t>(key_len), key)) return corrupt();
    if (value_len > r.remaining() || !r.bytes(static_cast<std::size_t>(value_len), value))
      return corrupt();
    map.insert_or_assign(to_bytes(key), to_bytes(value));
  }
  if (!r.empty()) return corrupt();
  return map;
}

}  // namespace lumafen
