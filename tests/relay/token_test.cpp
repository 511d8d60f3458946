/*
 * Tests token formatting and issue_token against a SigningServer that blind-signs with a real
 * issuer key. The mode written into the client's base path picks how the server answers, so one
 * server covers good, spoiled, refused and unreachable issuance. The tests check the returned
 * token's layout and signature, and also what the server recorded of each request.
 */
#include <gtest/gtest.h>

#include "common/hex.h"
#include "crypto/blind_rsa.h"
#include "relay/support/signing_server.h"
#include "relay/token.h"

namespace lumafen {
namespace {

using testing::SigningServer;

// Borrows the 2048-bit key of the process-wide shared relay instead of generating a new one for
// each test.
const test_relay::IssuerKey& key2048() { return testing::shared_relay().key(); }

// Checks the layout message.randomizer.signature: 64 hex digits, a dot at index 64, 64 more
// digits, a dot at 129, then 2k digits for a k-byte modulus. For k = 256 that is 64 + 1 + 64 + 1 +
// 512 = 642 characters.
bool token_shaped(const std::string& token, std::size_t k) {
  if (token.size() != 2 * k + 130 || token[64] != '.' || token[129] != '.') return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (i == 64 || i == 129) continue;
    const char c = token[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(FormatToken, JoinsThePartsWithDots) {
  EXPECT_EQ(format_token("aa", "bb", "cc"), "aa.bb.cc");
  EXPECT_EQ(format_token("aa", "", "cc"), "aa..cc");
  const Bytes r = {0x00, 0xAB};
  EXPECT_EQ(token_part_hex(BytesView(r)), "00ab");
  EXPECT_EQ(token_part_hex(std::nullopt), std::nullopt);
}

TEST(IssueToken, GivesAFreshVerifiedTokenEachCall) {
  SigningServer server(key2048());
  auto relay = server.client("plain");
  auto a = issue_token(relay);
  auto b = issue_token(relay);
  ASSERT_TRUE(a) << a.error().text;
  ASSERT_TRUE(b) << b.error().text;
  // 642 is 2 × 256 + 130 for a 2048-bit key.
  EXPECT_EQ(a->size(), 642u);
  EXPECT_TRUE(token_shaped(*a, 256)) << *a;
  EXPECT_NE(*a, *b);

  // The signature covers the randomizer followed by the message.
  const Bytes message = *hex_decode(a->substr(0, 64));
  // Offsets 65 and 130 step past the dots at 64 and 129; substr(130) takes the rest, the
  // signature.
  const Bytes randomizer = *hex_decode(a->substr(65, 64));
  const Bytes signature = *hex_decode(a->substr(130));
  EXPECT_TRUE(key2048().verify(concat({randomizer, message}), signature));
  // Verified twice: once by the issuer key object itself, and once by the client-side verifier
  // using the public key the client was given.
  EXPECT_TRUE(blind_rsa::verify(relay.issuer_key, concat({randomizer, message}), signature));

  // Each issuance sent 512 lowercase hex digits and no header of its own.
  const auto seen = server.loopback().seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].body, seen[1].body);
  for (const auto& s : seen) {
    EXPECT_EQ(s.target, "/plain/v1/tokens/issue");
    // 512 hex digits encode 256 bytes, the modulus size of a 2048-bit key, which the server
    // hex-decodes and blind-signs.
    EXPECT_EQ(s.body.size(), 512u);
    EXPECT_EQ(s.body.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(s.headers.count("Content-Type"), 0u);
    EXPECT_EQ(s.headers.count("Expect"), 0u);
  }
}

TEST(IssueToken, FourThousandNinetySixBitKeyGivesLongerTokens) {
  auto key = test_relay::IssuerKey::generate(4096);
  ASSERT_TRUE(key);
  SigningServer server(*key);
  auto relay = server.client("plain");
  auto token = issue_token(relay);
  ASSERT_TRUE(token) << token.error().text;
  EXPECT_EQ(token->size(), 1154u);
  EXPECT_TRUE(token_shaped(*token, 512));
  // The request body doubles as well: 1024 hex digits for the 512-byte modulus.
  EXPECT_EQ(server.loopback().seen().at(0).body.size(), 1024u);
}

TEST(IssueToken, IssuerAnswers) {
  SigningServer server(key2048());
  // Each mode spoils the answer in SigningServer::issue. A nullopt error means issuance must still
  // succeed, so for "upper" the client must accept uppercase digits wrapped in spaces and CRLF.
  // "short" drops the first byte, "wrong" alters the last digit, "odd" leaves an odd number of
  // digits, and "nothex" puts a non-hex letter in.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"upper", std::nullopt},
      {"short", "token did not verify: Unsupported parameters"},
      {"wrong", "token did not verify: Verification failed"},
      {"odd", "bad signature encoding"},
      {"nothex", "bad signature encoding"},
      {"refuse", "issuance refused: HTTP 429 Too Many Requests"},
  };
  for (const auto& [mode, error] : cases) {
    auto relay = server.client(mode);
    auto token = issue_token(relay);
    if (error) {
      ASSERT_FALSE(token) << mode;
      EXPECT_EQ(token.error(), Error::relay(*error)) << mode;
    } else {
      ASSERT_TRUE(token) << mode << ": " << token.error().text;
    }
  }
}

TEST(IssueToken, UnreachableIssuer) {
  SigningServer server(key2048());
  auto relay = server.client("plain");
  const std::string base = relay.base;
  // With the loopback server stopped, the base URL still names its port but nothing answers there.
  server.loopback().stop();
  auto token = issue_token(relay);
  ASSERT_FALSE(token);
  // The error quotes the full URL: the mode-bearing base followed by /v1/tokens/issue.
  EXPECT_EQ(token.error(),
            Error::relay("issuance failed: error sending request for url (" + base + "/v1/tokens/issue)"));
}

}  // namespace
}  // namespace lumafen
