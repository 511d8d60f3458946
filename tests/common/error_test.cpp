/*
 * Pins the two text forms of Error values. The display form is the kind label, a colon and the
 * text unchanged. The debug form wraps the crypto, identity, group and message kinds in Luma(...)
 * but leaves state and relay unwrapped, and it escapes the quoted text. The escape table is
 * checked through both error_debug and luma_error_debug, and a boxed error must give both forms
 * and the same Error back.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/error.h"

using namespace std::string_literals;

namespace lumafen {
namespace {

// One error together with the exact display and debug strings it must produce.
struct Case {
  Error error;
  std::string display;
  std::string debug;
};

TEST(Error, DisplayAndDebugForms) {
  // The final case uses a std::string literal so that the NUL and the text after it stay in the
  // string; a plain literal would end at the NUL.
  const Case cases[] = {
      {Error::crypto("store could not be opened"), "crypto: store could not be opened",
       R"(Luma(Crypto("store could not be opened")))"},
      {Error::state("no conversation yet"), "local state: no conversation yet", R"(State("no conversation yet"))"},
      {Error::relay("issuer key request failed: 503 Service Unavailable"),
       "relay: issuer key request failed: 503 Service Unavailable",
       R"(Relay("issuer key request failed: 503 Service Unavailable"))"},
      {Error::relay(""), "relay: ", R"(Relay(""))"},
      {Error::identity("cannot build key package"), "identity: cannot build key package",
       R"(Luma(Identity("cannot build key package")))"},
      {Error::group("join failed"), "group: join failed", R"(Luma(Group("join failed")))"},
      {Error::message("payload too large"), "message: payload too large", R"(Luma(Message("payload too large")))"},
      // Display keeps the text as it is; debug escapes it and stays on one line.
      {Error::state("say \"hi\"\\\nbye"), "local state: say \"hi\"\\\nbye", R"(State("say \"hi\"\\\nbye"))"},
      {Error::relay("invalid character 'g' at 3"), "relay: invalid character 'g' at 3",
       R"(Relay("invalid character 'g' at 3"))"},
      {Error::state("caf\xc3\xa9"), "local state: caf\xc3\xa9", "State(\"caf\xc3\xa9\")"},
      {Error::state("a\tb\rc\0d"s), "local state: a\tb\rc\0d"s, R"(State("a\tb\rc\0d"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_display(c.error), c.display);
    EXPECT_EQ(error_debug(c.error), c.debug);
  }
}

TEST(Error, QuotedTextEscapes) {
  struct Char {
    std::string in;
    std::string out;
  } chars[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\n", R"(\n)"},
      {"\t", R"(\t)"},
      {"\r", R"(\r)"},
      {"\0"s, R"(\0)"},
      {"\x07", R"(\u{7})"},
      {"\x7f", R"(\u{7f})"},
      {"\xc2\xa0", R"(\u{a0})"},         // no-break space, Zs
      {"e\xcc\x81", R"(e\u{301})"},      // combining acute, Grapheme_Extend
      {"\xe2\x80\x8b", R"(\u{200b})"},   // zero width space, Cf
      {"\xe2\x80\xa8", R"(\u{2028})"},   // line separator, Zl
      {"\xe2\x80\xa9", R"(\u{2029})"},   // paragraph separator, Zp
      {"\xe3\x80\x80", R"(\u{3000})"},   // ideographic space, Zs
      {"\xee\x80\x80", R"(\u{e000})"},   // private use, Co
      {"\xcd\xb8", R"(\u{378})"},        // unassigned, Cn
      {"\xef\xbb\xbf", R"(\u{feff})"},   // byte order mark, Cf
      {" ", " "},
      {"'", "'"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xe6\x97\xa5", "\xe6\x97\xa5"},
  };
  for (const auto& c : chars) {
    EXPECT_EQ(error_debug(Error::relay("<" + c.in + ">")), "Relay(\"<" + c.out + ">\")") << c.out;
    // The same text through a bare LumaError gives Crypto(...) with no Luma wrapper.
    EXPECT_EQ(luma_error_debug(LumaError{LumaError::Kind::Crypto, c.in}), "Crypto(\"" + c.out + "\")");
  }
}

TEST(Error, BoxedErrorAnswersBothForms) {
  const auto boxed = box_error(Error::crypto("store could not be opened"));
  EXPECT_EQ(boxed->debug(), R"(Luma(Crypto("store could not be opened")))");
  EXPECT_EQ(boxed->display(), "crypto: store could not be opened");
  // The box keeps the value it was made from, so it compares equal to a freshly built Error with
  // the same kind and text.
  EXPECT_EQ(boxed->error(), Error::crypto("store could not be opened"));
}

}  // namespace
}  // namespace lumafen
