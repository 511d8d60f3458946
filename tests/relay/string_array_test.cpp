/*
 * Tests three readers of a JSON array of strings against each other. scan_plain_string_array is a
 * fast path that returns views into the body, read_string_array_json is the JSON reader that
 * returns owned strings, and parse_string_array fills the caller's storage and must agree with the
 * JSON reader on every body. The table pins which bodies each reader takes, and a sweep moves one
 * unusual byte through a long string.
 */
#include <gtest/gtest.h>

#include <string>

#include "relay/string_array.h"

namespace lumafen {
namespace {

// Copies the views into strings so they compare directly with the JSON reader's result.
std::vector<std::string> strings_of(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

// 700 plain characters with `with` put in at `at`: long enough for several of
// the scanner's blocks and a tail.
std::string long_string(std::size_t at, std::string_view with) {
  std::string s(700, 'a');
  // replace overwrites as many characters as it inserts, so the string stays 700 long. For
  // example, long_string(300, "\xc3\xa9") is 300 'a', the two bytes, then 398 'a'.
  return "[\"" + s.replace(at, with.size(), with) + "\"]";
}

// The fast path may take only bodies the JSON reader takes too, and must give
// the same strings; every other body goes to the JSON reader, which decides.
TEST(StringArray, FastPathAgreesWithTheJsonReader) {
  // Only printable ASCII without escapes, with just space, tab, CR and LF between tokens, counts
  // as plain. DEL, multi-byte UTF-8 and escapes are valid but left to the JSON reader. Raw control
  // bytes, bad UTF-8, lone surrogates, a byte-order mark and anything after the array are rejected
  // by both.
  struct Case {
    std::string body;
    bool plain;  // taken by the fast path
    bool valid;  // taken by the JSON reader
  } cases[] = {
      {"[]", true, true},
      {"[\"a\",\"b\"]", true, true},
      {"[\"\"]", true, true},
      {"[\"\",\"\",\"\"]", true, true},
      {"[\"00aBfF\",\"0123456789\"]", true, true},
      {"[\" !#$%&'()*+,-./:;<=>?@[]^_`{|}~\"]", true, true},
      {" \t\r\n[ \t\r\n\"a\" \t\r\n, \t\r\n\"b\" \t\r\n] \t\r\n", true, true},
      {"[ ]", true, true},
      {"\n[\"a\"]", true, true},
      {"[\"a\"]\r\n", true, true},
      {long_string(0, "z"), true, true},
      {"[\"\\u0030\"]", false, true},
      {"[\"\\\"\"]", false, true},
      {"[\"\\\\\"]", false, true},
      {"[\"\\n\"]", false, true},
      {"[\"a\\/b\"]", false, true},
      {"[\"plain\",\"\\u0030\"]", false, true},
      {"[\"\\x\"]", false, false},
      {"[\"\\u00\"]", false, false},
      {"[\"\\ud800\"]", false, false},
      {"[\"a\x01z\"]", false, false},
      {"[\"a\tb\"]", false, false},
      {"[\"a\nb\"]", false, false},
      {std::string("[\"a\0b\"]", 7), false, false},
      {"[\"\x7f\"]", false, true},
      {"[\"\xc3\xa9\"]", false, true},
      {"[\"\xf0\x9f\x98\x80\"]", false, true},
      {"[\"\xff\"]", false, false},
      {"[\"\xc3\"]", false, false},
      {"[\"\xed\xa0\x80\"]", false, false},
      {long_string(0, "\\n"), false, true},
      {long_string(300, "\xc3\xa9"), false, true},
      {long_string(698, "\\n"), false, true},
      {long_string(699, "\x01"), false, false},
      {long_string(300, "\"z"), false, false},
      {"[\"a\",]", false, false},
      {"[,\"a\"]", false, false},
      {"[,]", false, false},
      {"[\"a\",,\"b\"]", false, false},
      {"[\"a\" \"b\"]", false, false},
      {"[] []", false, false},
      {"[][\"a\"]", false, false},
      {"[],", false, false},
      {"\xEF\xBB\xBF[]", false, false},
      {"\xEF\xBB\xBF[\"a\"]", false, false},
      {"\xEF\xBB[]", false, false},
      {"[[]]", false, false},
      {"[[\"a\"]]", false, false},
      {"[\"a\",[]]", false, false},
      {"[1]", false, false},
      {"[\"a\",1]", false, false},
      {"1", false, false},
      {"[null]", false, false},
      {"[true]", false, false},
      {"{}", false, false},
      {"{\"a\":\"b\"}", false, false},
      {"\"a\"", false, false},
      {"null", false, false},
      {"[\"a", false, false},
      {"[\"a]", false, false},
      {"[\"a\",\"b", false, false},
      {"", false, false},
      {"   ", false, false},
      {"[", false, false},
      {"[\"a\"", false, false},
      {"[\"a\",", false, false},
      {"[\"a\" ", false, false},
      {"\f[]", false, false},
      {"[\v]", false, false},
      {"[\xc2\xa0]", false, false},
      {"[]/**/", false, false},
      {"[]x", false, false},
      // Not white space, so nothing may follow the array: nlohmann alone would
      // stop at the NUL as if the input ended there.
      {std::string("[]\0x", 4), false, false},
      {std::string("[\"a\"]\0", 6), false, false},
      {std::string("[\0]", 3), false, false},
  };
  for (const auto& c : cases) {
    const BytesView body = as_bytes(c.body);
    const auto fast = scan_plain_string_array(body);
    const auto json = read_string_array_json(body);
    EXPECT_EQ(fast.has_value(), c.plain) << c.body;
    EXPECT_EQ(json.has_value(), c.valid) << c.body;
    if (fast) {
      ASSERT_TRUE(json) << c.body;
      EXPECT_EQ(strings_of(*fast), *json) << c.body;
      // Each view must lie inside the body, so the fast path points into the input instead of
      // copying.
      for (std::string_view s : *fast)
        EXPECT_TRUE(s.data() >= as_chars(body).data() && s.data() + s.size() <= as_chars(body).end()) << c.body;
    }
    std::vector<std::string> storage;
    // parse_string_array must accept exactly the bodies the JSON reader accepts, whichever path it
    // takes, and give the same strings.
    const auto full = parse_string_array(body, storage);
    ASSERT_EQ(full.has_value(), json.has_value()) << c.body;
    if (full) {
      EXPECT_EQ(strings_of(*full), *json) << c.body;
    }
  }
}

// Every start from 0 up to 700 minus the length of the sequence is tried, so the sequence lands at
// each offset within the scanner's blocks and in the tail.
TEST(StringArray, FastPathSeesAnUnusualByteAnywhereInALongString) {
  for (std::string_view unusual : {"\\n", "\x7f", "\x01", "\xc3\xa9"})
    for (std::size_t at = 0; at + unusual.size() <= 700; ++at) {
      const std::string body = long_string(at, unusual);
      EXPECT_FALSE(scan_plain_string_array(as_bytes(body))) << at;
      std::vector<std::string> storage;
      const auto full = parse_string_array(as_bytes(body), storage);
      // Only the raw control byte \x01 makes the body invalid. The escape, DEL and the two-byte
      // UTF-8 sequence are all valid JSON that the fast path merely declines.
      ASSERT_EQ(full.has_value(), unusual != "\x01") << at;
      if (full) {
        EXPECT_EQ(strings_of(*full), *read_string_array_json(as_bytes(body))) << at;
      }
    }
}

}  // namespace
}  // namespace lumafen
