#include <gtest/gtest.h>

#include "common/hex.h"
#include "relay/bucket.h"

namespace lumafen {
namespace {

Bytes bucket_with_prefix(std::size_t size, std::uint32_t prefix, std::uint8_t fill = 0) {
  Bytes b(size, fill);
  b[0] = static_cast<std::uint8_t>(prefix >> 24);
  b[1] = static_cast<std::uint8_t>(prefix >> 16);
  b[2] = static_cast<std::uint8_t>(prefix >> 8);
  b[3] = static_cast<std::uint8_t>(prefix);
  return b;
}

TEST(PadBucket, PicksTheSmallestSizeThatHoldsPrefixAndPayload) {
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
  auto bucket = pad_bucket(Bytes(1048573));
  ASSERT_FALSE(bucket);
  EXPECT_EQ(bucket.error(), Error::message("payload exceeds the largest bucket"));
}

TEST(PadBucket, LaysOutPrefixPayloadAndZeroFill) {
  const Bytes payload = {1, 2, 3, 4, 5};
  auto bucket = pad_bucket(payload);
  ASSERT_TRUE(bucket);
  Bytes expected = {0, 0, 0, 5, 1, 2, 3, 4, 5};
  expected.resize(4096, 0);
  EXPECT_EQ(*bucket, expected);
  EXPECT_EQ(*pad_bucket({}), Bytes(4096, 0));
}

TEST(PadBucket, RoundTripsLengthsAtAndBetweenTheBoundaries) {
  // Every length in full would pad a terabyte: the lengths next to each
  // boundary and a spread in between cover every branch.
  std::vector<std::size_t> lengths;
  for (std::size_t edge : {std::size_t{0}, std::size_t{4092}, std::size_t{65532}, std::size_t{1048572}})
    for (std::size_t d = 0; d <= 3; ++d) {
      if (edge >= d) lengths.push_back(edge - d);
      if (edge + d <= 1048572) lengths.push_back(edge + d);
    }
  for (std::size_t len = 1; len < 1048572; len += 65521) lengths.push_back(len);
  for (std::size_t len : lengths) {
    Bytes payload(len);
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
  for (const auto& c : cases) {
    auto payload = unpad_bucket(c.bucket);
    ASSERT_EQ(payload.has_value(), c.payload_len.has_value()) << c.name;
    if (payload) {
      EXPECT_EQ(payload->size(), *c.payload_len) << c.name;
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
  const std::vector<std::string> entries = {
      hex_encode(a).substr(1),               // odd number of digits
      "zz" + hex_encode(a).substr(2),        // not hex
      hex_encode(a).replace(10, 1, " "),     // a space inside
      hex_encode(Bytes(4097)),               // not a bucket size
      hex_encode(bucket_with_prefix(4096, 4093)),
      hex_encode(a),
      "",
      upper,
      mixed,
  };
  BucketCursor cursor{entries};
  auto p1 = unpad_next(cursor);
  auto p2 = unpad_next(cursor);
  auto p3 = unpad_next(cursor);
  ASSERT_TRUE(p1 && p2 && p3);
  EXPECT_EQ(as_chars(*p1), "first");
  EXPECT_EQ(as_chars(*p2), "second");
  EXPECT_EQ(as_chars(*p3), "\xF6irst");
  EXPECT_FALSE(unpad_next(cursor));
  EXPECT_FALSE(unpad_next(cursor));
  EXPECT_EQ(cursor.next, entries.size());
}

TEST(UnpadNext, EmptyListGivesNone) {
  std::vector<std::string> none;
  BucketCursor cursor{none};
  EXPECT_FALSE(unpad_next(cursor));
}

}  // namespace
}  // namespace lumafen
