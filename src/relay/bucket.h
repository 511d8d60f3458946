#pragma once
// Fixed-size buckets: every payload left in or taken out of a relay queue is
// padded to one of three sizes, so the relay only ever sees those lengths.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"

namespace lumafen {

inline constexpr std::array<std::size_t, 3> BUCKET_SIZES = {4096, 65536, 1048576};
inline constexpr std::size_t MAX_BUCKET_PAYLOAD = 1048576 - 4;

// Length prefix (u32 big-endian), payload, zero fill up to the smallest size
// that holds both.
Result<Bytes> pad_bucket(BytesView payload);

// The payload of one decoded bucket; none for a length that is not a bucket
// size or a prefix that overruns the bucket. Fill bytes are not looked at.
std::optional<Bytes> unpad_bucket(BytesView bucket);

// The same for a bucket given as hex (either case), without decoding it
// whole: the prefix and the payload are decoded, the fill digits are only
// checked to be hex. None exactly where hex_decode and unpad_bucket give none.
std::optional<Bytes> unpad_bucket_hex(std::string_view hex);

// Walks the hex texts of one queue fetch, skipping every entry that is not a
// usable bucket.
struct BucketCursor {
  std::span<const std::string_view> entries;
  std::size_t next = 0;  // index of the first entry not yet examined
};

// The payload of the next usable entry, or none once the list is exhausted.
std::optional<Bytes> unpad_next(BucketCursor& cursor);

}  // namespace lumafen
