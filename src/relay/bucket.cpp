#include "relay/bucket.h"

#include "common/hex.h"
#include "common/reader.h"
#include "common/writer.h"

namespace lumafen {

Result<Bytes> pad_bucket(BytesView payload) {
  const std::size_t len = payload.size();
  std::size_t size;
  if (len < 4093)
    size = 4096;
  else if (len < 65533)
    size = 65536;
  else if (len < 1048573)
    size = 1048576;
  else
    return fail(Error::message("payload exceeds the largest bucket"));

  Writer w;
  w.reserve(size);
  w.u32(static_cast<std::uint32_t>(len));
  w.bytes(payload);
  w.zeros(size - 4 - len);
  return w.take();
}

std::optional<Bytes> unpad_bucket(BytesView bucket) {
  bool sized = false;
  for (std::size_t s : BUCKET_SIZES) sized = sized || bucket.size() == s;
  if (!sized) return std::nullopt;
  Reader r(bucket);
  std::uint32_t len = 0;
  Bytes payload;
  // Reader checks the prefix against what is left, so no sum can overflow.
  if (!r.u32(len) || !r.copy(len, payload)) return std::nullopt;
  return payload;
}

std::optional<Bytes> unpad_next(BucketCursor& cursor) {
  while (cursor.next < cursor.entries.size()) {
    const std::string& entry = cursor.entries[cursor.next++];
    Bytes decoded;
    if (!hex_decode(entry, decoded)) continue;
    if (auto payload = unpad_bucket(decoded)) return payload;
  }
  return std::nullopt;
}

}  // namespace lumafen
