/*
 * Checks read_passphrase through an injected environment lookup: a set LUMAFEN_PASSPHRASE is used
 * byte for byte, even when empty, as long as it is valid UTF-8; an unset or invalid value falls
 * back to default_passphrase.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/utf8.h"
#include "main/passphrase.h"
#include "main/settings.h"

namespace lumafen {
namespace {

TEST(Passphrase, FromTheEnvironmentOrTheDefault) {
  const std::string fallback = default_passphrase();
  struct Case {
    std::optional<std::string> env;
    std::string want;
  } cases[] = {
      {std::nullopt, fallback},
      {"", ""},
      {"correct horse", "correct horse"},
      {" padded \n", " padded \n"},  // used as given, never trimmed
      {"p\xc3\xa4ss", "p\xc3\xa4ss"},
      {"bad\xff", fallback},
      {"\xed\xa0\x80", fallback},  // a surrogate is no Unicode text
  };
  for (const auto& c : cases) {
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      // Only this one name gets an answer, so the test also shows which variable is read.
      if (name == "LUMAFEN_PASSPHRASE") return c.env;
      return std::nullopt;
    };
    EXPECT_EQ(read_passphrase(env), c.want) << c.env.value_or("(unset)");
  }
}

TEST(Passphrase, DefaultHasNineCharacters) {
  const std::string fallback = default_passphrase();
  ASSERT_TRUE(utf8_valid(fallback));
  std::size_t characters = 0;
  // Counts code points by skipping continuation bytes of the form 10xxxxxx; "ä" (c3 a4) adds one,
  // not two.
  for (unsigned char b : fallback) characters += (b & 0xc0) != 0x80;
  EXPECT_EQ(characters, 9u);
}

}  // namespace
}  // namespace lumafen
