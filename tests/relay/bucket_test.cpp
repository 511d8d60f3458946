/*
 * Tests bucket padding for relay payloads. pad_bucket writes a 4-byte big-endian length prefix,
 * the payload, and zero fill up to the smallest of 4096, 65536 or 1048576 bytes that holds them;
 * unpad_bucket reverses this and refuses any other size or a prefix that overruns the bucket.
 * unpad_bucket_hex does the same work from hex text and must agree with hex-decoding then
 * unpadding on every case. unpad_next moves a BucketCursor over hex entries, skipping each entry
 * that does not unpad and returning the rest in order.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "common/hex.h"
#include "relay/bucket.h"

namespace lumafen {
namespace {

// Builds a raw bucket with any big-endian prefix, including prefixes that pad_bucket would never
// write.
Bytes bucket_with_prefix(std::size_t size, std::uint32_t prefix, std::uint8_t fill = 0) {
  Bytes b(size, fill);
  b[0] = static_cast<std::uint8_t>(prefix >> 24);
  b[1] = static_cast<std::uint8_t>(prefix >> 16);
  b[2] = static_cast<std::uint8_t>(prefix >> 8);
  b[3] = static_cast<std::uint8_t>(prefix);
  return b;
}

TEST(PadBucket, PicksTheSmallestSizeThatHoldsPrefixAndPayload) {
  // A bucket holds up to its size minus the 4-byte prefix: 4092 bytes fit in 4096, while 4093
  // bytes need 65536.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 4096},       {4092, 4096},       {4093, 65536}, {65532, 65536},
      {65533, 1048576}, {1048572, 1048576},
  };
  for (auto [len, size] : cases) {
    auto bucket = pad_bucket(Bytes(len, 0xab));
    ASSERT_TRUE(bucket) << len;
    EXPECT_EQ(bucket->size(), size) << len;
    auto back = unpad_bucket(*bucket);
    ASSERT_TRUE(back) << len;
    EXPECT_EQ(back->size(), len);
  }
}

TEST(PadBucket, RefusesAPayloadAboveTheLargestBucket) {
  // 1048573 is one byte more than 1048576 minus 4.
  auto bucket = pad_bucket(Bytes(1048573));
  ASSERT_FALSE(bucket);
  EXPECT_EQ(bucket.error(), Error::message("payload exceeds the largest bucket"));
}

TEST(PadBucket, LaysOutPrefixPayloadAndZeroFill) {
  const Bytes payload = {1, 2, 3, 4, 5};
  auto bucket = pad_bucket(payload);
  ASSERT_TRUE(bucket);
  // The prefix 5 is written as four big-endian bytes, followed by the payload and then zeros up to
  // 4096.
  Bytes expected = {0, 0, 0, 5, 1, 2, 3, 4, 5};
  expected.resize(4096, 0);
  EXPECT_EQ(*bucket, expected);
  // An empty payload still takes the smallest bucket, and the whole bucket is zero because its
  // prefix is 0.
  EXPECT_EQ(*pad_bucket({}), Bytes(4096, 0));
}

TEST(PadBucket, RoundTripsLengthsAtAndBetweenTheBoundaries) {
  // Every length in full would pad a terabyte: the lengths next to each
  // boundary and a spread in between cover every branch.
  std::vector<std::size_t> lengths;
  // Each edge contributes the lengths from edge minus 3 to edge plus 3, cut off below 0 and above
  // the largest payload, 1048572.
  for (std::size_t edge : {std::size_t{0}, std::size_t{4092}, std::size_t{65532}, std::size_t{1048572}})
    for (std::size_t d = 0; d <= 3; ++d) {
      if (edge >= d) lengths.push_back(edge - d);
      if (edge + d <= 1048572) lengths.push_back(edge + d);
    }
  // A step of 65521 from 1 gives seventeen lengths spread over the whole range.
  for (std::size_t len = 1; len < 1048572; len += 65521) lengths.push_back(len);
  for (std::size_t len : lengths) {
    Bytes payload(len);
    // The bytes depend on position, so a shifted or truncated copy cannot compare equal.
    for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + 7);
    auto bucket = pad_bucket(payload);
    ASSERT_TRUE(bucket) << len;
    ASSERT_EQ(unpad_bucket(*bucket), payload) << len;
  }
}

TEST(UnpadBucket, JudgesSizeAndPrefixButNotTheFill) {
  struct Case {
    const char* name;
    Bytes bucket;
    std::optional<std::size_t> payload_len;
  } cases[] = {
      {"4095 bytes", Bytes(4095), std::nullopt},
      {"4097 bytes", Bytes(4097), std::nullopt},
      {"empty", Bytes(), std::nullopt},
      {"prefix 4093 overruns", bucket_with_prefix(4096, 4093), std::nullopt},
      {"prefix near 2^32 overruns", bucket_with_prefix(1048576, 0xfffffffe), std::nullopt},
      {"prefix 4092 fills the bucket", bucket_with_prefix(4096, 4092), 4092},
      {"non-zero fill ignored", bucket_with_prefix(65536, 3, 0x55), 3},
      {"prefix 0", bucket_with_prefix(1048576, 0), 0},
  };
  // Only the bucket size and the prefix decide the result; fill bytes that are not zero still
  // unpad.
  for (const auto& c : cases) {
    auto payload = unpad_bucket(c.bucket);
    ASSERT_EQ(payload.has_value(), c.payload_len.has_value()) << c.name;
    if (payload) {
      EXPECT_EQ(payload->size(), *c.payload_len) << c.name;
    }
  }
}

std::string upper_case(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Overwrites with.size() characters starting at at, so the string keeps its length, as the
// two-byte replacement below relies on.
std::string replaced(std::string s, std::size_t at, std::string_view with) {
  return s.replace(at, with.size(), with);
}

TEST(UnpadBucketHex, GivesWhatDecodingTheWholeBucketGives) {
  Bytes payload(4200);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 13 + 5);
  // 4200 bytes exceed 4092, so the payload pads to the 65536-byte bucket, which is 131072 hex
  // digits.
  const std::string big = hex_encode(*pad_bucket(payload));  // 64 KiB
  const std::string small = hex_encode(*pad_bucket(as_bytes("first")));
  // Eight prefix digits plus two digits per payload byte: 8 + 8400 = 8408.
  const std::size_t fill_at = 8 + 2 * payload.size();  // the first fill digit
  struct Case {
    const char* name;
    std::string hex;
    std::optional<std::size_t> payload_len;
  } cases[] = {
      {"4 KiB", small, 5},
      {"4 KiB upper case", upper_case(small), 5},
      {"64 KiB", big, 4200},
      {"64 KiB upper case", upper_case(big), 4200},
      {"64 KiB mixed case", upper_case(big.substr(0, 5000)) + big.substr(5000), 4200},
      {"non-zero fill", hex_encode(bucket_with_prefix(65536, 3, 0xab)), 3},
      {"upper-case non-zero fill", upper_case(hex_encode(bucket_with_prefix(65536, 3, 0xab))), 3},
      {"fill digit not hex deep inside", replaced(big, 100001, "g"), std::nullopt},
      {"first fill digit not hex", replaced(big, fill_at, "G"), std::nullopt},
      {"last fill digit not hex", replaced(big, big.size() - 1, "/"), std::nullopt},
      {"fill byte outside ASCII", replaced(big, 70000, "\xc3\xa9"), std::nullopt},
      {"fill space", replaced(big, 70000, " "), std::nullopt},
      {"last payload digit not hex", replaced(big, fill_at - 1, ":"), std::nullopt},
      {"prefix digit not hex", replaced(big, 7, "@"), std::nullopt},
      {"one digit short", big.substr(1), std::nullopt},
      {"one digit over", big + "0", std::nullopt},
      {"two digits over", big + "00", std::nullopt},
      {"4097 bytes", hex_encode(Bytes(4097)), std::nullopt},
      {"prefix alone", "00000000", std::nullopt},
      {"shorter than a prefix", "000000", std::nullopt},
      {"empty", "", std::nullopt},
      {"prefix 4092 fills the bucket", hex_encode(bucket_with_prefix(4096, 4092)), 4092},
      {"prefix 4093 overruns", hex_encode(bucket_with_prefix(4096, 4093)), std::nullopt},
      {"prefix 65532 fills the bucket", hex_encode(bucket_with_prefix(65536, 65532)), 65532},
      {"prefix 65533 overruns", hex_encode(bucket_with_prefix(65536, 65533)), std::nullopt},
      {"prefix 2^32 - 1 overruns", hex_encode(bucket_with_prefix(4096, 0xffffffff)), std::nullopt},
      {"prefix near 2^32 overruns", hex_encode(bucket_with_prefix(1048576, 0xfffffffe)), std::nullopt},
      {"prefix 1048572 fills the bucket", hex_encode(bucket_with_prefix(1048576, 1048572)), 1048572},
      {"prefix 0", hex_encode(bucket_with_prefix(1048576, 0)), 0},
  };
  for (const auto& c : cases) {
    auto got = unpad_bucket_hex(c.hex);
    ASSERT_EQ(got.has_value(), c.payload_len.has_value()) << c.name;
    auto decoded = hex_decode(c.hex);
    // Whenever hex_decode fails, the expected result is nullopt, even if only fill digits are bad,
    // so the hex path cannot skip checking the fill.
    EXPECT_EQ(got, decoded ? unpad_bucket(*decoded) : std::nullopt) << c.name;
    if (got) {
      EXPECT_EQ(got->size(), *c.payload_len) << c.name;
    }
  }
}

TEST(UnpadNext, SkipsUnusableEntriesAndKeepsOrder) {
  const Bytes a = *pad_bucket(as_bytes("first"));
  const Bytes b = *pad_bucket(as_bytes("second"));
  std::string upper = hex_encode(b);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = hex_encode(a);
  mixed[8] = 'F';  // payload byte 0: 'f' (0x66) becomes 0xF6
  // Only the last three entries unpad; the empty string and the first six are skipped in order.
  const std::vector<std::string> entries = {
      hex_encode(a).substr(1),               // odd number of digits
      "zz" + hex_encode(a).substr(2),        // not hex
      hex_encode(a).replace(10, 1, " "),     // a space inside
      hex_encode(Bytes(4097)),               // not a bucket size
      hex_encode(bucket_with_prefix(4096, 4093)),
      hex_encode(a).replace(4000, 1, "x"),   // a fill digit that is not hex
      hex_encode(a),
      "",
      upper,
      mixed,
  };
  const std::vector<std::string_view> views(entries.begin(), entries.end());
  BucketCursor cursor{views};
  auto p1 = unpad_next(cursor);
  auto p2 = unpad_next(cursor);
  auto p3 = unpad_next(cursor);
  ASSERT_TRUE(p1 && p2 && p3);
  EXPECT_EQ(as_chars(*p1), "first");
  EXPECT_EQ(as_chars(*p2), "second");
  EXPECT_EQ(as_chars(*p3), "\xF6irst");
  // Once the entries run out, each further call returns nothing.
  EXPECT_FALSE(unpad_next(cursor));
  EXPECT_FALSE(unpad_next(cursor));
  // The cursor ends at 10, one past the last entry, so every entry was visited.
  EXPECT_EQ(cursor.next, entries.size());
}

TEST(UnpadNext, EmptyListGivesNone) {
  std::vector<std::string_view> none;
  BucketCursor cursor{none};
  // With no entries, the very first call already returns nothing.
  EXPECT_FALSE(unpad_next(cursor));
}

}  // namespace
}  // namespace lumafen
