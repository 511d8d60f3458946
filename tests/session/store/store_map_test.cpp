/*
 * Checks the byte form of a StorageMap: a big-endian 64-bit entry count, then for each entry a
 * 64-bit key length, a 64-bit value length, the key bytes and the value bytes. The tests pin exact
 * encodings, round trips through decode and re-encode, last-wins on duplicate keys, and that every
 * malformed input gives the one "state is corrupt" error.
 */
#include "session/store/store_map.h"

#include <gtest/gtest.h>

#include "common/hex.h"

namespace lumafen {
namespace {

// Fills from the last byte backwards, taking the low byte of v and shifting 8 bits each step; for
// example, 1 gives seven zero bytes then 0x01.
Bytes be64(std::uint64_t v) {
  Bytes out(8);
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<std::uint8_t>(v);
  return out;
}

Bytes encoded(const StorageMap& m) { return to_bytes(encode_store_map(m).view()); }

TEST(StoreMap, EncodesTheEmptyMapAndOneEntryExactly) {
  // The empty map is only its zero count: eight zero bytes.
  EXPECT_EQ(encoded({}), Bytes(8, 0));
  const StorageMap one{{Bytes{0x6b}, Bytes{0x76}}};
  EXPECT_EQ(hex_encode(encoded(one)),
            "0000000000000001"
            "0000000000000001"
            "0000000000000001"
            "6b76");
  // 26 = 8 for the count + 8 for the key length + 8 for the value length + 1 key byte + 1 value
  // byte.
  EXPECT_EQ(encoded_store_map_size(one), 26u);
  const StorageMap empty_entry{{Bytes{}, Bytes{}}};
  EXPECT_EQ(encoded(empty_entry), concat({be64(1), Bytes(16, 0)}));
}

TEST(StoreMap, DecodesWhatItEncodesWhateverTheOrder) {
  StorageMap m;
  // Keys of lengths 0 to 49, so the empty key is included as well.
  for (int i = 0; i < 50; ++i) m[Bytes(i, static_cast<std::uint8_t>(i))] = Bytes(3 * i, 0xa5);
  m[Bytes{}] = Bytes{};
  auto first = decode_store_map(encoded(m));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, m);
  // Re-encoding the decoded map also has to give the same map back.
  auto second = decode_store_map(encoded(*first));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, m);
}

TEST(StoreMap, DuplicateKeysKeepTheLastValue) {
  // Two entries share the key 'k': the first has value 'a', the second "bc". Each entry is key
  // length, value length, key bytes, value bytes.
  const Bytes in = concat({be64(2), be64(1), be64(1), Bytes{'k', 'a'}, be64(1), be64(2),
                           Bytes{'k', 'b', 'c'}});
  auto m = decode_store_map(in);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (StorageMap{{Bytes{'k'}, Bytes{'b', 'c'}}}));
}

TEST(StoreMap, RefusesEveryMalformedInputWithOneError) {
  // The 26-byte encoding of {k: v}, which the cases below truncate, extend or give a different
  // count.
  const Bytes one = concat({be64(1), be64(1), be64(1), Bytes{0x6b, 0x76}});
  const std::uint64_t max = ~std::uint64_t{0};
  struct Case {
    const char* what;
    Bytes in;
  } cases[] = {
      {"empty", {}},
      {"seven bytes", Bytes(7, 0)},
      {"count 1, no length words", be64(1)},
      {"count 1, one length word", concat({be64(1), be64(0)})},
      {"empty map with trailing byte", concat({be64(0), Bytes{0}})},
      {"single entry cut short", Bytes(one.begin(), one.end() - 1)},
      {"single entry with trailing byte", concat({one, Bytes{0}})},
      {"count larger than the entries", concat({be64(2), Bytes(one.begin() + 8, one.end())})},
      {"count smaller than the entries", concat({be64(0), Bytes(one.begin() + 8, one.end())})},
      {"count 2^64-1 over a short input", concat({be64(max), Bytes(16, 0)})},
      {"key length 2^64-1", concat({be64(1), be64(max), be64(0), Bytes(8, 0)})},
      {"value length 2^64-1", concat({be64(1), be64(0), be64(max), Bytes(8, 0)})},
      {"key and value lengths summing past 2^64",
       concat({be64(1), be64(max - 15), be64(32), Bytes(32, 0)})},
      {"key running past the end", concat({be64(1), be64(9), be64(0), Bytes(8, 0)})},
  };
  // The lengths case adds (2^64-16) + 32, which wraps to 16. That sum would fit in the 32 bytes
  // that follow, so a decoder that let the addition wrap would accept it.
  for (const auto& c : cases) {
    auto r = decode_store_map(c.in);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), Error::crypto("state is corrupt")) << c.what;
  }
}

}  // namespace
}  // namespace lumafen
