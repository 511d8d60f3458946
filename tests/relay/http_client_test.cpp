#include <gtest/gtest.h>

#include <cstdlib>

#include "relay/http_client.h"
#include "relay/status_text.h"
#include "relay/support/keep_alive_server.h"
#include "relay/support/loopback_server.h"
#include "relay/support/raw_server.h"
#include "relay/support/relay_fixture.h"

namespace lumafen {
namespace {

using testing::KeepAliveServer;
using testing::KeptRequest;
using testing::LoopbackServer;
using testing::RawServer;
using testing::test_runtime;

HttpResult<HttpResponse> get(HttpClient& http, const std::string& url) {
  HttpRequest request;
  request.url = url;
  return http.send(request);
}

TEST(HttpUrl, NormalisesWhatMessagesShow) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP://LocalHost:80/v1/x", "http://localhost/v1/x"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"http://user:secret@127.0.0.1:81/relay", "http://127.0.0.1:81/relay"},
      {"https://Example.org:443/a?b=c", "https://example.org/a?b=c"},
      {"http://[::1]:9/", "http://[::1]:9/"},
  };
  for (auto [in, shown] : cases) {
    const auto url = parse_http_url(in);
    ASSERT_TRUE(url) << in;
    EXPECT_EQ(url->display, shown) << in;
  }
  EXPECT_EQ(parse_http_url("http://user:secret@127.0.0.1:81/relay")->request,
            "http://user:secret@127.0.0.1:81/relay");
}

TEST(HttpUrl, RefusesWhatCannotBeARequest) {
  for (const char* in : {"", "/v1/tokens/public-key", "localhost:8080/v1", "ftp://127.0.0.1/x",
                         "http://", "127.0.0.1:1/v1"})
    EXPECT_FALSE(parse_http_url(in)) << in;
}

TEST(HttpClient, ErrorTextsOfTheClient) {
  LoopbackServer gone;
  const std::string gone_base = "http://127.0.0.1:" + std::to_string(gone.start());
  gone.stop();  // nothing listens there any more

  HttpClient http(test_runtime(), ProxyConfig{});
  const std::pair<std::string, std::string> cases[] = {
      {"", "builder error"},
      {"/v1/x", "builder error"},
      {"ftp://127.0.0.1/x", "builder error"},
      {"https://127.0.0.1:1/v1/x", "error sending request for url (https://127.0.0.1:1/v1/x)"},
      {gone_base + "/v1/x", "error sending request for url (" + gone_base + "/v1/x)"},
  };
  for (const auto& [url, text] : cases) {
    auto r = get(http, url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().text, text) << url;
  }
}

TEST(HttpClient, ConnectionClosedWithoutAnAnswerIsASendError) {
  RawServer silent("");
  HttpClient http(test_runtime(), ProxyConfig{});
  auto r = get(http, silent.base() + "/v1/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error sending request for url (" + silent.base() + "/v1/x)");
}

// The relay may have acted on a request whose connection it closed before
// answering; the client never sends that request again.
TEST(HttpClient, ConnectionDroppedAfterAReusedRequestIsNotRetried) {
  KeepAliveServer server([](const KeptRequest& r) -> std::optional<std::string> {
    if (r.target == "/v1/drop" && r.on_connection > 1) return std::nullopt;
    return KeepAliveServer::reply(200, "ok");
  });
  HttpClient http(test_runtime(), ProxyConfig{});
  ASSERT_TRUE(get(http, server.base() + "/v1/first"));
  for (auto method : {HttpMethod::Get, HttpMethod::Post}) {
    HttpRequest request;
    request.method = method;
    request.url = server.base() + "/v1/drop";
    request.body = {'x'};
    auto r = http.send(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "error sending request for url (" + server.base() + "/v1/drop)");
    ASSERT_TRUE(get(http, server.base() + "/v1/first"));  // a fresh connection for the next one
  }
  // Each dropped request was the second on its connection and came once.
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 5u);
  const std::pair<std::string, int> expected[] = {{"GET", 1}, {"GET", 2}, {"GET", 1}, {"POST", 2}, {"GET", 1}};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, expected[i].first) << i;
    EXPECT_EQ(seen[i].on_connection, expected[i].second) << i;
  }
}

// A connection that the relay closed while it was idle carried no request:
// the next one goes out once on a new connection and succeeds.
TEST(HttpClient, ConnectionClosedWhileIdleIsReplaced) {
  KeepAliveServer server([](const KeptRequest&) -> std::optional<std::string> {
    return KeepAliveServer::reply(200, "ok");
  });
  HttpClient http(test_runtime(), ProxyConfig{});
  ASSERT_TRUE(get(http, server.base() + "/v1/x"));
  server.close_connections();
  auto r = get(http, server.base() + "/v1/x");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "ok");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].connection, 2);
}

// The announced length only sizes a reservation, and a terabyte announced
// reserves no terabyte.
TEST(HttpClient, BodyCutShortIsABodyErrorAfterTheStatus) {
  for (const char* announced : {"100", "1099511627776"}) {
    SCOPED_TRACE(announced);
    RawServer cut(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + announced + "\r\n\r\nabc");
    HttpClient http(test_runtime(), ProxyConfig{});
    auto r = get(http, cut.base() + "/v1/x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(r->body_error);
    EXPECT_EQ(*r->body_error, "request or response body error for url (" + cut.base() + "/v1/x)");
  }
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
  LoopbackServer server;
  server.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      res.set_redirect("/hop/" + std::to_string(n - 1), 302);
    }
  });
  server.start();
  HttpClient http(test_runtime(), ProxyConfig{});
  auto ten = get(http, server.base() + "/hop/10");
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(std::string(ten->body.begin(), ten->body.end()), "arrived");
  EXPECT_EQ(ten->url, server.base() + "/hop/0");

  auto eleven = get(http, server.base() + "/hop/11");
  ASSERT_FALSE(eleven);
  EXPECT_TRUE(eleven.error().text.starts_with("error following redirect for url (")) << eleven.error().text;
}

TEST(HttpClient, RedirectToAnotherSchemeCannotBeFollowed) {
  LoopbackServer server;
  server.server().Get("/away", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/x", 301);
  });
  server.start();
  HttpClient http(test_runtime(), ProxyConfig{});
  auto r = get(http, server.base() + "/away");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error following redirect for url (" + server.base() + "/away)");
}

TEST(HttpClient, SeeOtherTurnsAPostIntoAGetAndTemporaryRedirectKeepsIt) {
  LoopbackServer server;
  server.server().Post("/303", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/target", 303);
  });
  server.server().Post("/307", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/target", 307);
  });
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + ":" + req.body, "text/plain");
  };
  server.server().Get("/target", echo);
  server.server().Post("/target", echo);
  server.start();
  HttpClient http(test_runtime(), ProxyConfig{});
  for (auto [path, answer] : {std::pair{"/303", "GET:"}, std::pair{"/307", "POST:abc"}}) {
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = server.base() + path;
    request.body = {'a', 'b', 'c'};
    auto r = http.send(request);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(std::string(r->body.begin(), r->body.end()), answer) << path;
  }
}

TEST(HttpClient, SendsOnlyTheHeadersItMustAndReusesTheConnection) {
  LoopbackServer server;
  server.server().Get("/get", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server.server().Post("/post", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.start();
  HttpClient http(test_runtime(), ProxyConfig{});
  ASSERT_TRUE(get(http, server.base() + "/get"));
  HttpRequest post;
  post.method = HttpMethod::Post;
  post.url = server.base() + "/post";
  post.body.assign(1048576, 0x5a);  // large enough for libcurl to want "Expect"
  auto r = http.send(post);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  std::multimap<std::string, std::string> get_headers(seen[0].headers.begin(), seen[0].headers.end());
  std::multimap<std::string, std::string> post_headers(seen[1].headers.begin(), seen[1].headers.end());
  // cpp-httplib adds the peer's address as headers of its own.
  for (auto* h : {&get_headers, &post_headers}) {
    h->erase("REMOTE_ADDR");
    h->erase("REMOTE_PORT");
    h->erase("LOCAL_ADDR");
    h->erase("LOCAL_PORT");
  }
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(get_headers, (std::multimap<std::string, std::string>{{"Accept", "*/*"}, {"Host", host}}));
  EXPECT_EQ(post_headers, (std::multimap<std::string, std::string>{
                              {"Accept", "*/*"}, {"Content-Length", "1048576"}, {"Host", host}}));
  EXPECT_EQ(seen[1].body.size(), 1048576u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
}

TEST(StatusText, CodeAndRegisteredPhrase) {
  const std::pair<long, const char*> cases[] = {
      {201, "201 Created"},       {204, "204 No Content"},
      {403, "403 Forbidden"},     {404, "404 Not Found"},
      {409, "409 Conflict"},      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (auto [code, text] : cases) EXPECT_EQ(status_text(code), text);
  EXPECT_TRUE(status_success(200));
  EXPECT_TRUE(status_success(299));
  EXPECT_FALSE(status_success(300));
  EXPECT_FALSE(status_success(199));
}

}  // namespace
}  // namespace lumafen
