#include <gtest/gtest.h>

#include "common/hex.h"
#include "relay/deposit.h"
#include "relay/queue_fetch.h"
#include "relay/support/signing_server.h"
#include "relay/token.h"

namespace lumafen {
namespace {

using testing::SigningServer;

const test_relay::IssuerKey& key2048() { return testing::shared_relay().key(); }

std::vector<testing::SeenRequest> deposits(SigningServer& server) {
  std::vector<testing::SeenRequest> out;
  for (auto& s : server.loopback().seen())
    if (s.target.find("/v1/queue/") != std::string::npos) out.push_back(s);
  return out;
}

TEST(Deposit, PostsOneBucketWithOneTokenHeaderAndNothingElse) {
  SigningServer server(key2048());
  auto relay = server.client("plain");
  const std::pair<std::size_t, std::size_t> sizes[] = {{0, 4096}, {4092, 4096}, {4093, 65536}, {65533, 1048576}};
  for (auto [len, _] : sizes) ASSERT_TRUE(deposit(relay, as_bytes("bob"), Bytes(len, 7))) << len;
  const Bytes tag(16, 0xA5);
  ASSERT_TRUE(deposit(relay, tag, as_bytes("hi")));

  const auto seen = deposits(server);
  ASSERT_EQ(seen.size(), 5u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& s = seen[i];
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.target, i < 4 ? "/plain/v1/queue/626f62" : "/plain/v1/queue/a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5");
    if (i < 4) {
      EXPECT_EQ(s.body.size(), sizes[i].second);
    }
    EXPECT_EQ(s.headers.count("x-lumafen-token"), 1u);
    EXPECT_EQ(s.headers.find("x-lumafen-token")->second.size(), 642u);
    std::multimap<std::string, std::string> rest(s.headers.begin(), s.headers.end());
    for (const char* h : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT", "x-lumafen-token"}) rest.erase(h);
    EXPECT_EQ(rest, (std::multimap<std::string, std::string>{
                        {"Accept", "*/*"},
                        {"Content-Length", std::to_string(s.body.size())},
                        {"Host", "127.0.0.1:" + std::to_string(server.loopback().port())}}));
  }
  // Every deposit took a token of its own.
  EXPECT_NE(seen[0].headers.find("x-lumafen-token")->second, seen[1].headers.find("x-lumafen-token")->second);
}

TEST(Deposit, TooLargeAPayloadSendsNothing) {
  SigningServer server(key2048());
  auto relay = server.client("plain");
  auto r = deposit(relay, as_bytes("bob"), Bytes(1048573));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::message("payload exceeds the largest bucket"));
  EXPECT_TRUE(server.loopback().seen().empty());
}

TEST(Deposit, AnswersAndFailures) {
  SigningServer server(key2048());
  testing::LoopbackServer dead;
  dead.start();
  server.dead_base = dead.base();
  dead.stop();
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"plain", std::nullopt},  // 204 without a body
      {"ok", std::nullopt},     // 200 with a body
      {"forbid", "deposit refused: HTTP 403 Forbidden"},
      {"refuse", "issuance refused: HTTP 429 Too Many Requests"},
      {"wrong", "token did not verify: Verification failed"},
      {"gone", "deposit failed: error sending request for url (" + server.dead_base + "/gone/v1/queue/626f62)"},
  };
  for (const auto& [mode, error] : cases) {
    server.loopback().clear_seen();
    auto relay = server.client(mode);
    auto r = deposit(relay, as_bytes("bob"), as_bytes("payload"));
    if (error) {
      ASSERT_FALSE(r) << mode;
      EXPECT_EQ(r.error(), Error::relay(*error)) << mode;
    } else {
      EXPECT_TRUE(r) << mode << ": " << r.error().text;
    }
    // A failed issuance is never followed by a deposit request.
    if (std::string(mode) == "refuse" || std::string(mode) == "wrong") {
      EXPECT_TRUE(deposits(server).empty()) << mode;
    }
  }
}

TEST(Deposit, TestRelayKeepsQueuesInOrderAndFetchingKeepsThem) {
  auto relay = connect_relay(testing::test_runtime(), testing::shared_relay_base());
  ASSERT_TRUE(relay) << relay.error().text;
  const Bytes queue = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
  ASSERT_TRUE(deposit(*relay, queue, as_bytes("first")));
  ASSERT_TRUE(deposit(*relay, queue, Bytes(70000, 'x')));
  ASSERT_TRUE(deposit(*relay, queue, as_bytes("")));
  for (int round = 0; round < 2; ++round) {
    auto got = fetch_queue(*relay, queue);
    ASSERT_TRUE(got) << got.error().text;
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ(as_chars((*got)[0]), "first");
    EXPECT_EQ((*got)[1], Bytes(70000, 'x'));
    EXPECT_TRUE((*got)[2].empty());
  }
  auto other = fetch_queue(*relay, as_bytes("nobody"));
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

TEST(Deposit, TestRelayRefusesBadReusedAndMisSizedDeposits) {
  auto relay = connect_relay(testing::test_runtime(), testing::shared_relay_base());
  ASSERT_TRUE(relay) << relay.error().text;
  auto token = issue_token(*relay);
  ASSERT_TRUE(token);
  auto post = [&](std::vector<std::pair<std::string, std::string>> headers, std::size_t size) {
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = relay->base + "/v1/queue/626f62";
    request.headers = std::move(headers);
    request.body.assign(size, 0);
    return relay->http->send(request)->status;
  };
  std::string forged = *token;
  forged[3] = forged[3] == 'a' ? 'b' : 'a';  // another message under the same signature
  std::string upper = *token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(post({{"x-lumafen-token", *token}}, 4095), 400);
  EXPECT_EQ(post({}, 4096), 403);
  EXPECT_EQ(post({{"x-lumafen-token", forged}}, 4096), 403);
  EXPECT_EQ(post({{"x-lumafen-token", upper}}, 4096), 403);
  EXPECT_EQ(post({{"x-lumafen-token", "a.b.c"}}, 4096), 403);
  EXPECT_EQ(post({{"x-lumafen-token", *token}, {"x-lumafen-token", *token}}, 4096), 403);
  EXPECT_EQ(post({{"x-lumafen-token", *token}}, 4096), 204);
  EXPECT_EQ(post({{"x-lumafen-token", *token}}, 4096), 403);  // spent
}

}  // namespace
}  // namespace lumafen
