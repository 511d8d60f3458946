#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/reader.h"
#include "common/writer.h"

namespace lumafen {
namespace {

TEST(Varint, RoundTripsAtEveryFormBoundary) {
  for (std::uint64_t v : {0ull, 63ull, 64ull, 16383ull, 16384ull, 1073741823ull}) {
    Writer w;
    ASSERT_TRUE(w.varint(v));
    Reader r(w.data());
    std::uint64_t got = 0;
    ASSERT_TRUE(r.varint(got));
    EXPECT_EQ(got, v);
    EXPECT_TRUE(r.empty());
  }
  Writer w;
  EXPECT_FALSE(w.varint(1073741824ull));
}

TEST(Varint, RefusesNonMinimalPrefix11AndShortInput) {
  struct Case {
    Bytes in;
    bool ok;
  } cases[] = {
      {{0x25}, true},
      {{0x40, 0x25}, false},              // 37 in two bytes
      {{0x80, 0x00, 0x00, 0x25}, false},  // 37 in four bytes
      {{0x80, 0x00, 0x3f, 0xff}, false},  // 16383 in four bytes
      {{0x80, 0x00, 0x40, 0x00}, true},
      {{0xc0, 0, 0, 0, 0, 0, 0, 1}, false},
      {{0x40}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    Reader r(c.in);
    std::uint64_t v;
    EXPECT_EQ(r.varint(v), c.ok) << hex_encode(c.in);
    if (!c.ok) {
      EXPECT_EQ(r.remaining(), c.in.size());
    }
  }
}

TEST(Reader, NeverReadsPastItsInput) {
  const Bytes in = {0x03, 'a', 'b'};
  Reader r(in);
  BytesView v;
  EXPECT_FALSE(r.varint_bytes(v));
  EXPECT_EQ(r.remaining(), 3u);
  std::uint32_t x;
  EXPECT_FALSE(r.u32(x));
  EXPECT_TRUE(r.skip(3));
  EXPECT_FALSE(r.skip(1));
}

TEST(Hex, DecodesEitherCaseAndNamesTheFirstFault) {
  Bytes out;
  EXPECT_TRUE(hex_decode("00aBfF", out));
  EXPECT_EQ(out, (Bytes{0x00, 0xab, 0xff}));
  EXPECT_EQ(hex_encode(out), "00abff");
  HexError err;
  EXPECT_FALSE(hex_decode("abc", out, &err));
  EXPECT_EQ(err.description, "Odd number of digits");
  EXPECT_FALSE(hex_decode("00g0", out, &err));
  EXPECT_EQ(err.description, "Invalid character 'g' at position 2");
  EXPECT_FALSE(hex_decode("0 ", out, &err));
  EXPECT_EQ(err.description, "Invalid character ' ' at position 1");
  EXPECT_FALSE(hex_decode("'0", out, &err));
  EXPECT_EQ(err.description, "Invalid character '\\'' at position 0");
  EXPECT_TRUE(hex_decode("", out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace lumafen
