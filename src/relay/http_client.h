#pragma once
// The run's one HTTP client: HTTP/1.1 over plain TCP on libcurl, no time
// limits, redirects followed by us (at most ten), proxies chosen by
// ProxyConfig, connections kept open between requests, each request sent at
// most once. Requests run on the runtime's worker threads while the calling
// thread waits.
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/runtime.h"
#include "relay/proxy_config.h"

namespace lumafen {

// The client's own short error texts.
inline constexpr std::string_view HTTP_BUILDER_ERROR = "builder error";
inline constexpr std::string_view HTTP_SEND_ERROR = "error sending request";
inline constexpr std::string_view HTTP_REDIRECT_ERROR = "error following redirect";
inline constexpr std::string_view HTTP_BODY_ERROR = "request or response body error";
inline constexpr std::string_view HTTP_DECODE_ERROR = "error decoding response body";

// "text for url (url)", or the text alone when no URL could be parsed.
std::string http_error_text(std::string_view text, std::string_view url);

struct HttpUrl {
  std::string scheme;   // "http" or "https"
  std::string host;     // lower case; IPv6 in brackets
  std::string display;  // normalised, without user name or password
  std::string request;  // what libcurl is handed: display plus any credentials
};
// None when the text is not a URL with a host and an http or https scheme.
std::optional<HttpUrl> parse_http_url(std::string_view text);

enum class HttpMethod { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // the request's own
  Bytes body;              // sent with POST (possibly empty)
  bool read_body = true;   // false drops the answer body unread
};

struct HttpResponse {
  long status = 0;
  Bytes body;
  std::string url;  // the answering URL, normalised
  // Set when the status arrived but the body could not be read whole.
  std::optional<std::string> body_error;
};

struct HttpError {
  std::string text;
};
template <class T>
using HttpResult = std::expected<T, HttpError>;

class HttpClient {
 public:
  HttpClient(Runtime& runtime, ProxyConfig proxies);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  HttpResult<HttpResponse> send(const HttpRequest& request);

  static constexpr int MAX_REDIRECTS = 10;

 private:
  HttpResult<HttpResponse> perform(const HttpRequest& request);
  HttpResult<HttpResponse> perform_once(const HttpUrl& url, HttpMethod method,
                                        const HttpRequest& request, bool with_body);

  Runtime& runtime_;
  ProxyConfig proxies_;
  void* curl_;  // CURL*, reused so that its connections are kept
  std::mutex mu_;
};

}  // namespace lumafen
