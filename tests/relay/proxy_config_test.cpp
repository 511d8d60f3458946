/*
 * Checks how ProxyConfig picks a proxy URL for each scheme from environment variables, and when
 * NO_PROXY sends a host direct. Every config is built from a fixed map through the lookup
 * callback, so the machine's own environment plays no part.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "relay/proxy_config.h"

namespace lumafen {
namespace {

// A name that is absent gives a null pointer rather than an empty string, so a variable set to ""
// stays distinct from one that is not set at all.
ProxyConfig from(const std::map<std::string, std::string>& env) {
  return ProxyConfig::from([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(ProxyConfig, ChoosesTheSchemesOwnVariableThenAllProxy) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* http;
    const char* https;
  } cases[] = {
      {{}, "", ""},
      {{{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}, "http://up:1", ""},
      {{{"http_proxy", "http://low:1"}}, "http://low:1", ""},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://low:1"}}, "http://low:1", ""},
      {{{"HTTPS_PROXY", "http://s:2"}}, "", "http://s:2"},
      {{{"ALL_PROXY", "socks5://a:3"}, {"HTTP_PROXY", "h:4"}}, "http://h:4", "socks5://a:3"},
      {{{"all_proxy", "http://a:3"}}, "http://a:3", "http://a:3"},
      {{{"HTTP_PROXY", "http://up:1"}, {"REQUEST_METHOD", ""}}, "", ""},
      {{{"ALL_PROXY", "http://a:3"}, {"REQUEST_METHOD", "GET"}}, "", ""},
  };
  for (const auto& c : cases) {
    const auto config = from(c.env);
    EXPECT_EQ(config.proxy_for("http", "relay.example"), c.http);
    EXPECT_EQ(config.proxy_for("https", "relay.example"), c.https);
  }
}

// A name matches itself and its subdomains but never a plain character suffix. Entries are trimmed
// of spaces. CIDR ranges and bracketed IPv6 hosts match. No name is resolved, so "localhost" does
// not cover 127.0.0.1.
TEST(ProxyConfig, NoProxyEntries) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool bypass;
  } cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {".example.com", "www.example.com", true},
      {"example.com", "notexample.com", false},
      {"example.com", "example.com.org", false},
      {" other.org , example.com ", "example.com", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.1.2.3", true},
      {"10.0.0.0/8", "127.0.0.1", false},
      {"::1", "[::1]", true},
      {"localhost", "127.0.0.1", false},
      {"", "example.com", false},
  };
  for (const auto& c : cases) {
    const auto config = from({{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", c.no_proxy}});
    EXPECT_EQ(config.proxy_for("http", c.host).empty(), c.bypass) << c.no_proxy << " / " << c.host;
  }
  // The lower-case no_proxy is read as well.
  EXPECT_TRUE(from({{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "h"}}).proxy_for("http", "h").empty());
}

}  // namespace
}  // namespace lumafen
