#include <gtest/gtest.h>


#include "common/hex.h"
#include "relay/relay_client.h"
#include "relay/support/loopback_server.h"
#include "relay/support/raw_server.h"
#include "relay/support/relay_fixture.h"

namespace lumafen {
namespace {

using testing::LoopbackServer;
using testing::test_runtime;

// A few DER pieces, enough to build every shape of key the import judges.
Bytes der(std::uint8_t tag, const Bytes& content) {
  Bytes out = {tag};
  const std::size_t n = content.size();
  if (n < 128) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 256) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Bytes der_int(Bytes magnitude) {
  if (!magnitude.empty() && magnitude[0] & 0x80) magnitude.insert(magnitude.begin(), 0);
  return der(0x02, magnitude);
}
Bytes seq(std::initializer_list<Bytes> items) {
  Bytes content;
  for (const auto& i : items) content.insert(content.end(), i.begin(), i.end());
  return der(0x30, content);
}
const Bytes kRsaEncryption = der(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01});
const Bytes kRsassaPss = der(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a});
const Bytes kNull = {0x05, 0x00};

// An odd modulus with its top bit set, of the given number of bits.
Bytes modulus(std::size_t bits) {
  Bytes n((bits + 7) / 8, 0xc5);
  n[0] = static_cast<std::uint8_t>(1u << ((bits - 1) % 8));
  n.back() |= 1;
  return n;
}
Bytes rsa_public_key(std::size_t bits, Bytes exponent = {0x01, 0x00, 0x01}) {
  return seq({der_int(modulus(bits)), der_int(std::move(exponent))});
}
Bytes spki(const Bytes& algorithm, const Bytes& key) {
  Bytes bits = {0x00};
  bits.insert(bits.end(), key.begin(), key.end());
  return seq({algorithm, der(0x03, bits)});
}

// Serves the key answer of case N under the base path /case/N.
class ConnectRelay : public ::testing::Test {
 protected:
  struct Answer {
    int status = 200;
    std::string body;
  };
  void serve(std::vector<Answer> answers) {
    answers_ = std::move(answers);
    server_.server().Get(R"(/case/(\d+)/v1/tokens/public-key)",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           const auto& a = answers_.at(std::stoul(req.matches[1]));
                           res.status = a.status;
                           res.set_content(a.body, "text/plain");
                         });
    server_.start();
  }
  Result<RelayClient> connect_case(std::size_t n) {
    return connect_relay(test_runtime(), server_.base() + "/case/" + std::to_string(n));
  }

  LoopbackServer server_;
  std::vector<Answer> answers_;
};

TEST_F(ConnectRelay, JudgesTheKeyAnswer) {
  const std::string good = hex_encode(spki(seq({kRsaEncryption, kNull}), rsa_public_key(2048)));
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Bytes long_key = spki(seq({kRsaEncryption, kNull}), rsa_public_key(4096));
  Bytes trailing = long_key;
  trailing.push_back(0);
  Bytes padded_801 = long_key;
  padded_801.resize(801, 0);

  struct Case {
    const char* name;
    Answer answer;
    std::optional<std::string> error;  // none: accepted
  } cases[] = {
      {"spki rsaEncryption", {200, good}, std::nullopt},
      {"status not looked at", {500, good}, std::nullopt},
      {"upper-case hex", {200, upper}, std::nullopt},
      {"line feed and blanks around", {200, " \t" + good + "\n"}, std::nullopt},
      {"unicode white space around", {200, "\xE2\x80\x83" + good + "\xC2\xA0"}, std::nullopt},
      {"bare RSAPublicKey", {200, hex_encode(rsa_public_key(2048))}, std::nullopt},
      {"spki id-RSASSA-PSS absent parameters", {200, hex_encode(spki(seq({kRsassaPss}), rsa_public_key(2048)))}, std::nullopt},
      {"4096 bits", {200, hex_encode(long_key)}, std::nullopt},
      {"2041 bits", {200, hex_encode(rsa_public_key(2041))}, std::nullopt},
      {"exponent 3", {200, hex_encode(rsa_public_key(2048, {0x03}))}, std::nullopt},
      {"404 not found", {404, "not found"}, "bad key encoding"},
      {"space inside", {200, good.substr(0, 10) + " " + good.substr(10)}, "bad key encoding"},
      {"odd digits", {200, good.substr(1)}, "bad key encoding"},
      {"0x prefix", {200, "0x" + good}, "bad key encoding"},
      {"empty body", {200, ""}, "bad issuance key"},
      {"801 bytes", {200, hex_encode(padded_801)}, "bad issuance key"},
      {"800 bytes of nothing", {200, std::string(1600, '0')}, "bad issuance key"},
      {"trailing byte", {200, hex_encode(trailing)}, "bad issuance key"},
      {"rsaEncryption absent parameters", {200, hex_encode(spki(seq({kRsaEncryption}), rsa_public_key(2048)))}, "bad issuance key"},
      {"id-RSASSA-PSS with parameters", {200, hex_encode(spki(seq({kRsassaPss, seq({})}), rsa_public_key(2048)))}, "bad issuance key"},
      {"exponent 17", {200, hex_encode(rsa_public_key(2048, {0x11}))}, "bad issuance key"},
      {"1024 bits", {200, hex_encode(rsa_public_key(1024))}, "bad issuance key"},
      {"2040 bits", {200, hex_encode(rsa_public_key(2040))}, "bad issuance key"},
      {"4104 bits", {200, hex_encode(rsa_public_key(4104))}, "bad issuance key"},
  };
  std::vector<Answer> answers;
  for (const auto& c : cases) answers.push_back(c.answer);
  serve(answers);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto relay = connect_case(i);
    if (cases[i].error) {
      ASSERT_FALSE(relay) << cases[i].name;
      EXPECT_EQ(relay.error(), Error::relay(*cases[i].error)) << cases[i].name;
    } else {
      EXPECT_TRUE(relay) << cases[i].name << ": " << relay.error().text;
    }
  }
  ASSERT_TRUE(connect_case(7));
  EXPECT_EQ(connect_case(7)->issuer_key.modulus_bytes(), 512u);
}

TEST_F(ConnectRelay, TrailingSlashesGoAndABasePathStays) {
  serve({{200, hex_encode(rsa_public_key(2048))}});
  const std::string base = server_.base() + "/case/0";
  auto a = connect_relay(test_runtime(), base + "///");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->base, base);
  auto b = connect_relay(test_runtime(), base + "/");
  ASSERT_TRUE(b);
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.target, "/case/0/v1/tokens/public-key");
    EXPECT_EQ(s.method, "GET");
  }
}

TEST(ConnectRelayFailures, WhenTheRelayCannotBeReached) {
  LoopbackServer gone;
  gone.start();
  const std::string gone_base = gone.base();
  gone.stop();
  const std::pair<std::string, std::string> cases[] = {
      {"", "unreachable: builder error"},
      {"/", "unreachable: builder error"},
      {"relay.example:80", "unreachable: builder error"},
      {"https://127.0.0.1:1/relay/",
       "unreachable: error sending request for url (https://127.0.0.1:1/relay/v1/tokens/public-key)"},
      {gone_base, "unreachable: error sending request for url (" + gone_base + "/v1/tokens/public-key)"},
  };
  for (const auto& [base, text] : cases) {
    auto relay = connect_relay(test_runtime(), base);
    ASSERT_FALSE(relay) << base;
    EXPECT_EQ(relay.error(), Error::relay(text)) << base;
  }
}

TEST(ConnectRelayFailures, ABodyCutShortIsABadResponse) {
  testing::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 600\r\n\r\n3082");
  auto relay = connect_relay(test_runtime(), cut.base());
  ASSERT_FALSE(relay);
  EXPECT_EQ(relay.error(), Error::relay("bad response: request or response body error for url (" + cut.base() +
                                        "/v1/tokens/public-key)"));
}

TEST(ConnectRelayFailures, TheTestRelaysKeyIsAccepted) {
  auto relay = connect_relay(test_runtime(), testing::shared_relay_base() + "/");
  ASSERT_TRUE(relay) << relay.error().text;
  EXPECT_EQ(relay->issuer_key.modulus_bytes(), 256u);
  EXPECT_EQ(relay->base, testing::shared_relay_base());
}

}  // namespace
}  // namespace lumafen
