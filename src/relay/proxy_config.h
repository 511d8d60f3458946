#pragma once
// Which proxy a request goes through, decided here from the environment
// rather than by libcurl, so that the rules stay ours.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumafen {

struct ProxyConfig {
  std::string http;   // proxy URL for http targets; empty for none
  std::string https;  // proxy URL for https targets; empty for none
  std::vector<std::string> no_proxy;  // NO_PROXY entries, trimmed, none empty

  // HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY, each upper case first
  // and then lower case; nothing at all when REQUEST_METHOD is set, since a
  // CGI request can set HTTP_PROXY through its "Proxy:" header.
  static ProxyConfig from_environment();
  using Getenv = std::function<const char*(const char*)>;
  static ProxyConfig from(const Getenv& getenv);

  // The proxy URL for a request to scheme://host, or "" to go direct.
  // `host` is as in the URL (IPv6 in brackets), already lower case.
  std::string proxy_for(std::string_view scheme, std::string_view host) const;
  bool bypasses(std::string_view host) const;
};

}  // namespace lumafen
