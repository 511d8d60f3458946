/*
 * Drives fetch_queue against a loopback HTTP server whose answers each test chooses. The tests
 * check which bodies yield payloads, which are decode failures, the path the request uses, how an
 * unreachable relay fails and how a proxy from the environment is used. A test's answers all go
 * into one route, and case N is reached through the base path /case/N, so one server serves every
 * case of a test.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>

#include "common/hex.h"
#include "relay/bucket.h"
#include "relay/queue_fetch.h"
#include "relay/support/loopback_server.h"
#include "relay/support/relay_fixture.h"

namespace lumafen {
namespace {

using testing::client_without_key;
using testing::LoopbackServer;

// Pads the payload into a bucket and hex-encodes it, which is the form a queue entry takes in the
// JSON array. The dereference assumes padding succeeds for these payloads.
std::string bucket_hex(std::string_view payload) { return hex_encode(*pad_bucket(as_bytes(payload))); }

// Serves the answer of case N under the base path /case/N.
struct Answer {
  int status;
  std::string body;
};

class QueueFetch : public ::testing::Test {
 protected:
  void serve(std::vector<Answer> answers) {
    answers_ = std::move(answers);
    // answers_ is filled before start() because the handler reads it on the server thread. The
    // first capture is the case number, and at() throws for a case that has no answer.
    server_.server().Get(R"(/case/(\d+)/v1/queue/(.*))",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           const auto& a = answers_.at(std::stoul(req.matches[1]));
                           res.status = a.status;
                           // The body goes out as text/html, so decoding cannot depend on the
                           // content type.
                           res.set_content(a.body, "text/html");
                         });
    server_.start();
  }
  std::string base(std::size_t n) { return server_.base() + "/case/" + std::to_string(n); }

  LoopbackServer server_;
  std::vector<Answer> answers_;
};

// The status is ignored: 404 gives an empty list and 500 gives both payloads. Entries that are not
// a valid padded bucket, such as the odd-length "abc", are dropped without failing the fetch.
// Duplicates stay, upper-case hex decodes, and an empty payload comes back as an empty string.
TEST_F(QueueFetch, ReadsTheArrayWhateverTheStatus) {
  const std::string a = bucket_hex("one"), b = bucket_hex("two");
  std::string upper = a;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string escaped = b;
  escaped.replace(0, 1, "\\u0030");  // the first digit is a 0
  // 64 KiB buckets as a recv meets them; the fill is checked but not decoded.
  const std::string big_payload(4200, 'p');
  const std::string big = bucket_hex(big_payload);
  std::string big_upper = big;
  for (char& c : big_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string bad_fill = big;
  // 'g' is not a hex digit, so this entry is dropped while the two intact copies of big come
  // through.
  bad_fill[100000] = 'g';
  struct Case {
    Answer answer;
    std::vector<std::string> payloads;
  } cases[] = {
      {{200, "[]"}, {}},
      {{200, " \t\r\n[ \n ]\n "}, {}},
      {{404, "[]"}, {}},
      {{500, "[\"" + a + "\",\"" + b + "\"]"}, {"one", "two"}},
      {{200, "[\"" + a + "\",\"abc\",\"" + hex_encode(Bytes(4097)) + "\",\"" + b + "\"]"}, {"one", "two"}},
      {{200, "[\"" + upper + "\"]"}, {"one"}},
      {{200, "[\"" + escaped + "\"]"}, {"two"}},
      {{200, "[\"" + a + "\",\"" + a + "\"]"}, {"one", "one"}},
      {{200, "[\"" + hex_encode(*pad_bucket({})) + "\"]"}, {""}},
      {{200, "[\"" + bad_fill + "\",\"" + big_upper + "\",\"" + big + "\"]"}, {big_payload, big_payload}},
      // The same through the full JSON reader, which the escape calls for.
      {{200, "[\"" + bad_fill + "\",\"" + big_upper + "\",\"" + escaped + "\"]"}, {big_payload, "two"}},
  };
  std::vector<Answer> answers;
  for (const auto& c : cases) answers.push_back(c.answer);
  serve(answers);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto relay = client_without_key(base(i));
    auto got = fetch_queue(relay, as_bytes("bob"));
    ASSERT_TRUE(got) << i << ": " << got.error().text;
    std::vector<std::string> texts;
    for (const auto& p : *got) texts.emplace_back(p.begin(), p.end());
    EXPECT_EQ(texts, cases[i].payloads) << i;
  }
}

// Any body that is not exactly one JSON array of strings fails with the same decode error naming
// the URL. That includes a byte-order mark, trailing tokens, nested arrays, a number among the
// strings, or a string that is not valid UTF-8.
TEST_F(QueueFetch, AnythingButOneArrayOfStringsIsADecodeFailure) {
  const std::string a = bucket_hex("one");
  const std::vector<std::string> bodies = {
      "", "  \n", "null", "{}", "<html><body>Bad Gateway</body></html>",
      "[\"" + a + "\",1,\"" + a + "\"]", "[[]]", "[] []", "[],", "[\"" + a + "\"", "\xEF\xBB\xBF[]",
      "[\"\xff\"]",
  };
  std::vector<Answer> answers;
  for (const auto& b : bodies) answers.push_back({200, b});
  serve(answers);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    auto relay = client_without_key(base(i));
    auto got = fetch_queue(relay, as_bytes("bob"));
    ASSERT_FALSE(got) << i;
    EXPECT_EQ(got.error(), Error::relay("bad response: error decoding response body for url (" + base(i) +
                                        "/v1/queue/626f62)"))
        << i;
  }
}

TEST_F(QueueFetch, AsksForTheQueueIdInLowercaseHex) {
  serve({{200, "[]"}});
  auto relay = client_without_key(base(0));
  ASSERT_TRUE(fetch_queue(relay, as_bytes("bob")));
  // These bytes contain hex letters, so the expected target shows that the queue id is written in
  // lower case.
  const Bytes tag = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
  ASSERT_TRUE(fetch_queue(relay, tag));
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/case/0/v1/queue/626f62");
  EXPECT_EQ(seen[1].target, "/case/0/v1/queue/abcdef0123456789abcdef0123456789");
  EXPECT_EQ(seen[0].method, "GET");
}

TEST_F(QueueFetch, UnreachableRelayIsACollectFailure) {
  // The server starts only to claim a port. After stop() nothing listens there, so the request
  // fails while sending, and the error reads "collect failed" rather than a decode error.
  serve({});
  const std::string gone = server_.base();
  server_.stop();
  auto relay = client_without_key(gone);
  auto got = fetch_queue(relay, as_bytes("bob"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            Error::relay("collect failed: error sending request for url (" + gone + "/v1/queue/626f62)"));
}

TEST_F(QueueFetch, GoesThroughTheProxyUnlessRequestMethodIsSet) {
  // The "proxy" answers absolute-form requests itself and records them.
  LoopbackServer proxy;
  proxy.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
  proxy.start();
  serve({{200, "[]"}});
  // Each client is built after the setenv calls it depends on, so ProxyConfig::from_environment
  // sees the variables of that moment.
  setenv("HTTP_PROXY", proxy.base().c_str(), 1);
  {
    auto relay = client_without_key(base(0));
    relay.http = std::make_unique<HttpClient>(testing::test_runtime(), ProxyConfig::from_environment());
    ASSERT_TRUE(fetch_queue(relay, as_bytes("bob")));
  }
  // With REQUEST_METHOD set, the second client must go straight to the relay, so the proxy and the
  // relay each see one request.
  setenv("REQUEST_METHOD", "GET", 1);
  {
    auto relay = client_without_key(base(0));
    relay.http = std::make_unique<HttpClient>(testing::test_runtime(), ProxyConfig::from_environment());
    ASSERT_TRUE(fetch_queue(relay, as_bytes("bob")));
  }
  // The variables are unset before the checks so that a failing assertion below cannot leave them
  // set for the next tests.
  unsetenv("REQUEST_METHOD");
  unsetenv("HTTP_PROXY");

  const auto through_proxy = proxy.seen();
  ASSERT_EQ(through_proxy.size(), 1u);
  EXPECT_EQ(through_proxy[0].target, base(0) + "/v1/queue/626f62");
  // The same headers as without a proxy: none of libcurl's Proxy-Connection.
  std::multimap<std::string, std::string> headers(through_proxy[0].headers.begin(), through_proxy[0].headers.end());
  // cpp-httplib adds these to every request it receives; the client does not send them.
  for (const char* h : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) headers.erase(h);
  EXPECT_EQ(headers, (std::multimap<std::string, std::string>{
                         {"Accept", "*/*"}, {"Host", "127.0.0.1:" + std::to_string(server_.port())}}));
  const auto direct = server_.seen();
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].target, "/case/0/v1/queue/626f62");
}

}  // namespace
}  // namespace lumafen
