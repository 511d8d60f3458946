#include <gtest/gtest.h>

#include <functional>

#include "common/hex.h"
#include "relay/deposit.h"
#include "relay/key_packages.h"
#include "relay/queue_fetch.h"
#include "relay/support/keep_alive_server.h"
#include "relay/support/relay_fixture.h"
#include "relay/token.h"

namespace lumafen {
namespace {

using testing::KeepAliveServer;
using testing::KeptRequest;

template <class T>
std::optional<Error> error_of(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// A relay that reads one request on a kept-alive connection and closes it
// without an answer may have stored the deposit or handed out the key
// package: the operation fails with its own text and the request is never
// sent again, on that connection or on a new one.
TEST(SingleAttempt, RequestOnADroppedConnectionFailsAndIsNotResent) {
  const auto& key = testing::shared_relay().key();
  struct Case {
    std::string path;  // of the request that the relay drops
    std::string message;
    std::function<std::optional<Error>(const RelayClient&)> run;
  } cases[] = {
      {"/v1/queue/626f62", "deposit failed",
       [](const RelayClient& r) { return error_of(deposit(r, as_bytes("bob"), as_bytes("hi"))); }},
      {"/v1/keypackages/bob/claim", "claim failed",
       [](const RelayClient& r) { return error_of(claim_key_package(r, "bob")); }},
      {"/v1/tokens/issue", "issuance failed", [](const RelayClient& r) { return error_of(issue_token(r)); }},
      {"/v1/keypackages/alice", "publish failed",
       [](const RelayClient& r) { return error_of(post_key_packages(r, "alice", {{0x01}})); }},
      {"/v1/queue/626f62", "collect failed",
       [](const RelayClient& r) { return error_of(fetch_queue(r, as_bytes("bob"))); }},
  };
  for (const auto& c : cases) {
    KeepAliveServer server([&](const KeptRequest& r) -> std::optional<std::string> {
      if (r.target == c.path && r.on_connection > 1) return std::nullopt;
      if (r.target == "/v1/tokens/public-key") return KeepAliveServer::reply(200, hex_encode(key.public_der()));
      if (r.target == "/v1/tokens/issue") {
        auto signature = key.blind_sign(hex_decode(r.body).value_or(Bytes{}));
        return KeepAliveServer::reply(signature ? 200 : 400, signature ? hex_encode(*signature) : "");
      }
      if (r.target.ends_with("/claim")) return KeepAliveServer::reply(200, "0a0b");
      if (r.method == "GET") return KeepAliveServer::reply(200, "[]");
      return KeepAliveServer::reply(204);
    });
    // The issuer-key request opens the connection that is then reused.
    auto relay = connect_relay(testing::test_runtime(), server.base());
    ASSERT_TRUE(relay) << relay.error().text;
    const auto error = c.run(*relay);
    ASSERT_TRUE(error) << c.message << " succeeded";
    EXPECT_EQ(*error, Error::relay(c.message + ": error sending request for url (" + server.base() + c.path + ")"));

    std::size_t copies = 0;
    for (const auto& s : server.seen()) {
      if (s.target != c.path) continue;
      ++copies;
      EXPECT_EQ(s.connection, 1) << c.message;
    }
    EXPECT_EQ(copies, 1u) << c.message;
  }
}

}  // namespace
}  // namespace lumafen
