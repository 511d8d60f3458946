/*
 * Checks the byte codecs used elsewhere: the variable-length integers that Writer emits and Reader
 * parses, Reader's bounds on short input, and hex decoding, encoding and the digit check. A failed
 * read or decode leaves the Reader's position or the output buffer as it was, and each fault has
 * one exact description.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "common/hex.h"
#include "common/reader.h"
#include "common/writer.h"

namespace lumafen {
namespace {

// Each adjacent pair of values sits on either side of the edge between one encoded form and the
// next, and each must read back whole with nothing left over.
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
  // 1073741824 is 2^30, one past the largest value that is written, so the writer must refuse it.
  Writer w;
  EXPECT_FALSE(w.varint(1073741824ull));
}

// Only the shortest form of a value is accepted: 16384 in four bytes passes, but 16383 in four
// does not. A first byte with top bits 11 is refused, and so are a two-byte form cut to one byte
// and an empty input.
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
  // A refused read consumes nothing, so remaining() must still equal the full input size.
  for (const auto& c : cases) {
    Reader r(c.in);
    std::uint64_t v;
    EXPECT_EQ(r.varint(v), c.ok) << hex_encode(c.in);
    if (!c.ok) {
      EXPECT_EQ(r.remaining(), c.in.size());
    }
  }
}

// The length prefix claims 3 bytes but only 2 follow, so varint_bytes fails without moving. u32
// needs 4 bytes of the 3 left, and skip(3) stops exactly at the end.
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

// The first bad digit of the pair is named even when both digits are bad. A non-ASCII byte is
// shown as the character whose code is that byte's value.
TEST(Hex, NamesTheFirstBadDigitOfAPairAndLeavesTheOutputAlone) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"gg", "Invalid character 'g' at position 0"},
      {"0gg0", "Invalid character 'g' at position 1"},
      {"000G", "Invalid character 'G' at position 3"},
      {"00/0", "Invalid character '/' at position 2"},
      {"0:00", "Invalid character ':' at position 1"},
      {"00\xc3\xa9", "Invalid character '\u00c3' at position 2"},
  };
  for (auto [text, description] : cases) {
    Bytes out = {7};
    HexError err;
    EXPECT_FALSE(hex_decode(text, out, &err)) << text;
    EXPECT_EQ(err.description, description) << text;
    EXPECT_EQ(out, Bytes{7}) << text;
  }
}

TEST(Hex, DecodesEveryByteValueInBothCases) {
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string upper = hex_encode(all);
  // The encoder writes lowercase, so this copy is what tests the uppercase path.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(hex_decode(hex_encode(all)), all);
  EXPECT_EQ(hex_decode(upper), all);
}

TEST(Hex, DigitCheckLooksAtEveryPositionOfALongText) {
  // Long enough for several of the check's blocks and a tail.
  std::string digits;
  while (digits.size() < 700) digits += "0123456789abcdefABCDEF";
  digits.resize(700);
  EXPECT_TRUE(is_hex_digits(digits));
  EXPECT_TRUE(is_hex_digits(""));
  EXPECT_TRUE(is_hex_digits("f"));  // the length is not judged
  // Each bad character lies just outside one of the digit ranges or is a space, NUL or high byte,
  // and it is tried at every one of the 700 positions.
  for (char bad : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\xb0', '\xe1'})
    for (std::size_t at = 0; at < digits.size(); ++at) {
      std::string text = digits;
      text[at] = bad;
      EXPECT_FALSE(is_hex_digits(text)) << int(bad) << " at " << at;
    }
}

}  // namespace
}  // namespace lumafen
