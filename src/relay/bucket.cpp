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

namespace {
bool is_bucket_size(std::size_t n) {
  bool sized = false;
  for (std::size_t s : BUCKET_SIZES) sized = sized || n == s;
  return sized;
}
}  // namespace

std::optional<Bytes> unpad_bucket(BytesView bucket) {
  if (!is_bucket_size(bucket.size())) return std::nullopt;
  Reader r(bucket);
  std::uint32_t len = 0;
  Bytes payload;
  // Reader checks the prefix against what is left, so no sum can overflow.
  if (!r.u32(len) || !r.copy(len, payload)) return std::nullopt;
  return payload;
}

std::optional<Bytes> unpad_bucket_hex(std::string_view hex) {
  if (hex.size() % 2 != 0 || !is_bucket_size(hex.size() / 2)) return std::nullopt;
  Reader digits(as_bytes(hex));
  BytesView prefix_digits, payload_digits;
  Bytes prefix, payload;
  std::uint32_t len = 0;
  if (!digits.bytes(8, prefix_digits) || !hex_decode(as_chars(prefix_digits), prefix) ||
      !Reader(prefix).u32(len))
    return std::nullopt;
  // Two digits a byte; comparing against half of what is left cannot overflow.
  if (len > digits.remaining() / 2 || !digits.bytes(2 * std::size_t{len}, payload_digits))
    return std::nullopt;
  // The fill first: a bad entry then costs no payload allocation.
  if (!is_hex_digits(as_chars(digits.rest())) || !hex_decode(as_chars(payload_digits), payload))
    return std::nullopt;
  return payload;
}

std::optional<Bytes> unpad_next(BucketCursor& cursor) {
  while (cursor.next < cursor.entries.size())
    if (auto payload = unpad_bucket_hex(cursor.entries[cursor.next++])) return payload;
  return std::nullopt;
}

}  // namespace lumafen
