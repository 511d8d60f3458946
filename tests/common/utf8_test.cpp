/*
 * Checks lossy and strict UTF-8 validation, trimming of Unicode white space, and the debug quoting
 * of strings and single characters.
 */
#include <gtest/gtest.h>

#include "common/utf8.h"

using namespace std::string_literals;

namespace lumafen {
namespace {

// A well-started sequence that is cut short becomes one U+FFFD. The surrogate and overlong inputs,
// whose bytes cannot form a valid sequence, get one replacement per byte.
TEST(Utf8, LossyReplacesEachMaximalInvalidRun) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xffz", "a\xef\xbf\xbdz"},
      {"\xe2\x82", "\xef\xbf\xbd"},                   // truncated three-byte form
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf0\x9f\x98", "\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},       // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(as_bytes(c.in)), c.out) << c.in;
  EXPECT_TRUE(utf8_valid("caf\xc3\xa9"));
  EXPECT_FALSE(utf8_valid("\xc3"));
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\n\xc2\xa0" "ab c\xe2\x80\xa8\r"), "ab c");
  EXPECT_EQ(trim_unicode_whitespace("\xe2\x80\x8b" "ab"), "\xe2\x80\x8b" "ab");  // ZWSP is not White_Space
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
}

TEST(Utf8, DebugQuotedEscapes) {
  EXPECT_EQ(debug_quoted("a\"b\\c\nd\te\0f"s), "\"a\\\"b\\\\c\\nd\\te\\0f\"");
  EXPECT_EQ(debug_quoted("\x07 \xc2\xa0"), "\"\\u{7} \\u{a0}\"");
  EXPECT_EQ(debug_quoted("e\xcc\x81 \xe2\x80\x8b \xe2\x80\xa8"), "\"e\\u{301} \\u{200b} \\u{2028}\"");
  EXPECT_EQ(debug_quoted("\xc3\xa9'"), "\"\xc3\xa9'\"");
  // In a character literal the single quote is escaped and the double quote is not, the reverse of
  // debug_quoted.
  EXPECT_EQ(debug_char('\''), "'\\''");
  EXPECT_EQ(debug_char('"'), "'\"'");
}

}  // namespace
}  // namespace lumafen
