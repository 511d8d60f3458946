#include "relay/proxy_config.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace lumafen {

namespace {

// An empty value counts as unset, so HTTP_PROXY="" falls through to http_proxy.
std::string first_set(const ProxyConfig::Getenv& getenv, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = getenv(name);
    if (v && *v) return v;
  }
  return {};
}

std::string with_scheme(std::string url) {
  if (url.empty() || url.find("://") != std::string::npos) return url;
  return "http://" + url;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct IpAddress {
  int family = 0;
  unsigned char bytes[16] = {};
  std::size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<IpAddress> parse_ip(std::string_view text) {
  // The brackets come off first, so that "[::1]", written as it appears in a URL host, parses as
  // IPv6.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  const std::string s(text);
  IpAddress ip;
  // A dotted quad is tried first, and inet_pton fills only the first four bytes for it.
  if (inet_pton(AF_INET, s.c_str(), ip.bytes) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

bool prefix_equal(const IpAddress& a, const IpAddress& b, unsigned bits) {
  for (std::size_t i = 0; i < a.size() && bits > 0; ++i) {
    // Whole bytes are compared first, then the masked top bits of the last partial byte. For /20,
    // bytes 0 and 1 are compared in full and byte 2 through mask 0xF0.
    const unsigned take = bits >= 8 ? 8 : bits;
    const unsigned mask = (0xffu << (8 - take)) & 0xffu;
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

bool entry_matches(std::string_view entry, std::string_view host,
                   const std::optional<IpAddress>& host_ip) {
  if (entry == "*") return true;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const auto net = parse_ip(entry.substr(0, slash));
    if (!net || !host_ip || net->family != host_ip->family) return false;
    const std::string bits_text(entry.substr(slash + 1));
    char* end = nullptr;
    const unsigned long bits = std::strtoul(bits_text.c_str(), &end, 10);
    if (bits_text.empty() || *end != '\0' || bits > net->size() * 8) return false;
    return prefix_equal(*net, *host_ip, static_cast<unsigned>(bits));
  }
  if (const auto ip = parse_ip(entry)) {
    return host_ip && ip->family == host_ip->family &&
           std::memcmp(ip->bytes, host_ip->bytes, ip->size()) == 0;
  }
  // An IP host is matched only by "*" or by IP entries, never by a domain entry.
  if (host_ip) return false;
  // A domain matches itself and every name below it.
  if (entry.starts_with("*.")) entry.remove_prefix(2);
  else if (entry.starts_with(".")) entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (host == entry) return true;
  // The dot check lets "api.example.com" match "example.com" but keeps "badexample.com" from
  // matching it.
  return host.size() > entry.size() && host.ends_with(entry) &&
         host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

ProxyConfig ProxyConfig::from(const Getenv& getenv) {
  ProxyConfig config;
  if (getenv("REQUEST_METHOD") != nullptr) return config;
  const std::string all = with_scheme(first_set(getenv, "ALL_PROXY", "all_proxy"));
  config.http = with_scheme(first_set(getenv, "HTTP_PROXY", "http_proxy"));
  config.https = with_scheme(first_set(getenv, "HTTPS_PROXY", "https_proxy"));
  if (config.http.empty()) config.http = all;
  if (config.https.empty()) config.https = all;
  const std::string no_proxy = first_set(getenv, "NO_PROXY", "no_proxy");
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view entry = trim_ascii(rest.substr(0, comma));
    // Empty pieces, such as those from "a,,b" or from a trailing comma, are skipped.
    if (!entry.empty()) config.no_proxy.push_back(lower_ascii(entry));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return config;
}

ProxyConfig ProxyConfig::from_environment() {
  return from([](const char* name) -> const char* { return std::getenv(name); });
}

bool ProxyConfig::bypasses(std::string_view host) const {
  const auto host_ip = parse_ip(host);
  for (const auto& entry : no_proxy)
    if (entry_matches(entry, host, host_ip)) return true;
  return false;
}

std::string ProxyConfig::proxy_for(std::string_view scheme, std::string_view host) const {
  const std::string& proxy = scheme == "https" ? https : http;
  if (proxy.empty() || bypasses(host)) return {};
  return proxy;
}

}  // namespace lumafen
