#include <gtest/gtest.h>

#include "relay/key_packages.h"
#include "relay/support/loopback_server.h"
#include "relay/support/raw_server.h"
#include "relay/support/relay_fixture.h"

namespace lumafen {
namespace {

using testing::client_without_key;
using testing::LoopbackServer;

std::multimap<std::string, std::string> own_headers(const httplib::Headers& headers) {
  std::multimap<std::string, std::string> out(headers.begin(), headers.end());
  for (const char* h : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT", "Host", "Accept"}) out.erase(h);
  return out;
}

TEST(KeyPackages, PublishedPackagesAreClaimedOnceEachInOrder) {
  auto relay = client_without_key(testing::shared_relay_base());
  const std::vector<Bytes> packages = {{0x01, 0x02}, {0xff}, {}};
  ASSERT_TRUE(post_key_packages(relay, "a/b", packages));
  for (const auto& kp : packages) {
    auto got = claim_key_package(relay, "a/b");
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, kp);
  }
  auto none = claim_key_package(relay, "a/b");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), Error::relay("no key package available for a/b"));
  // The slash made no second segment: "a" has nothing.
  EXPECT_FALSE(claim_key_package(relay, "a"));
}

TEST(KeyPackages, AccountIsOnePercentEncodedSegment) {
  LoopbackServer server;
  server.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
  server.start();
  auto relay = client_without_key(server.base() + "/base//");
  relay.base = server.base() + "/base";
  const std::pair<std::string, std::string> cases[] = {
      {"bob", "bob"}, {"a/b", "a%2Fb"}, {"a b", "a%20b"}, {"\xC3\xAB", "%C3%AB"},
      {"%", "%25"},   {"a~.b_-", "a~.b_-"}, {"?#", "%3F%23"}, {"...", "..."},
  };
  for (const auto& [account, segment] : cases) {
    server.clear_seen();
    ASSERT_TRUE(post_key_packages(relay, account, {}));
    (void)claim_key_package(relay, account);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/base/v1/keypackages/" + segment);
    EXPECT_EQ(seen[1].target, "/base/v1/keypackages/" + segment + "/claim");
  }
}

TEST(KeyPackages, DotSegmentsAreRefusedBeforeAnyRequest) {
  LoopbackServer server;
  server.start();
  auto relay = client_without_key(server.base());
  for (const char* account : {".", ".."}) {
    EXPECT_EQ(post_key_packages(relay, account, {}).error(), Error::relay(DOT_SEGMENT_ACCOUNT));
    EXPECT_EQ(claim_key_package(relay, account).error(), Error::relay(DOT_SEGMENT_ACCOUNT));
  }
  EXPECT_TRUE(server.seen().empty());
}

TEST(KeyPackages, PublishBodyHeadersAndStatuses) {
  LoopbackServer server;
  server.server().Post(R"(/(\d+)/v1/keypackages/.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
  });
  server.start();
  const std::pair<int, std::optional<Error>> cases[] = {
      {200, std::nullopt},
      {201, std::nullopt},
      {204, std::nullopt},
      {409, Error::relay("publish refused: HTTP 409 Conflict")},
      {302, Error::relay("publish refused: HTTP 302 Found")},  // no Location: not followed
  };
  for (const auto& [status, error] : cases) {
    auto relay = client_without_key(server.base() + "/" + std::to_string(status));
    auto r = post_key_packages(relay, "bob", {{0x01, 0xAB}, {0x00}});
    if (error) {
      ASSERT_FALSE(r) << status;
      EXPECT_EQ(r.error(), *error);
    } else {
      EXPECT_TRUE(r) << status;
    }
  }
  auto relay = client_without_key(server.base() + "/200");
  ASSERT_TRUE(post_key_packages(relay, "bob", {}));
  const auto seen = server.seen();
  EXPECT_EQ(seen[0].body, "[\"01ab\",\"00\"]");
  EXPECT_EQ(seen.back().body, "[]");
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(own_headers(s.headers),
              (std::multimap<std::string, std::string>{{"Content-Length", std::to_string(s.body.size())},
                                                       {"Content-Type", "application/json"}}));
  }
}

TEST(KeyPackages, ClaimAnswers) {
  LoopbackServer server;
  server.server().Post(R"(/(\d+)/(.*)/v1/keypackages/.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    const std::string kind = req.matches[2];
    if (kind == "lf") res.set_content("0aFF\n", "text/plain");
    if (kind == "upper") res.set_content(" \t0AFF\r\n", "text/plain");
    if (kind == "json") res.set_content("[\"0aff\"]", "application/json");
  });
  server.start();
  struct Case {
    std::string path;
    Result<Bytes> expected;
  } cases[] = {
      {"/200/lf", Bytes{0x0a, 0xff}},
      {"/200/upper", Bytes{0x0a, 0xff}},
      {"/200/empty", Bytes{}},
      {"/200/json", fail(Error::relay("bad key package encoding"))},
      {"/404/lf", fail(Error::relay("no key package available for a/b"))},
      {"/500/lf", fail(Error::relay("no key package available for a/b"))},
  };
  for (const auto& c : cases) {
    auto relay = client_without_key(server.base() + c.path);
    EXPECT_EQ(claim_key_package(relay, "a/b"), c.expected) << c.path;
  }
  for (const auto& s : server.seen()) {
    EXPECT_EQ(own_headers(s.headers), (std::multimap<std::string, std::string>{{"Content-Length", "0"}}));
    EXPECT_TRUE(s.body.empty());
  }
}

TEST(KeyPackages, ClaimWhoseBodyCannotBeReadGivesZeroBytes) {
  testing::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n0a0b");
  auto relay = client_without_key(cut.base());
  EXPECT_EQ(claim_key_package(relay, "bob"), Bytes{});
}

TEST(KeyPackages, UnreachableRelay) {
  LoopbackServer server;
  server.start();
  const std::string gone = server.base();
  server.stop();
  auto relay = client_without_key(gone);
  EXPECT_EQ(post_key_packages(relay, "bob", {}).error(),
            Error::relay("publish failed: error sending request for url (" + gone + "/v1/keypackages/bob)"));
  EXPECT_EQ(claim_key_package(relay, "a b").error(),
            Error::relay("claim failed: error sending request for url (" + gone + "/v1/keypackages/a%20b/claim)"));
}

}  // namespace
}  // namespace lumafen
