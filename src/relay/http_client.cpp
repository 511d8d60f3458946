#include "relay/http_client.h"

#include "relay/curl_library.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <sys/mman.h>

namespace lumafen {

namespace {

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct UrlHandle {
  CURLU* h = curl().url();
  ~UrlHandle() { curl().url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (curl().url_get(h, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl().free(out);
    return s;
  }
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

// What one exchange collected from libcurl's callbacks.
struct Exchange {
  bool read_body = true;
  Bytes body;
  long last_status = 0;
  bool headers_done = false;
  int attempts = 0;
  std::uint64_t content_length = 0;  // as announced by the current response; 0 when none
  std::size_t populated = 0;         // bytes of the body's reservation prefaulted so far
};

// Each fresh page of a large body costs a fault; prefaulting the reservation
// a step ahead of the data takes those in one call a megabyte, and never
// more than a megabyte beyond what has arrived.
constexpr std::size_t kPrefaultStep = std::size_t{1} << 20;

void prefault_ahead(Exchange& ex, std::size_t incoming) {
  const std::size_t need = ex.body.size() + incoming;
  if (need <= ex.populated || ex.body.capacity() < kPrefaultStep) return;
  const std::size_t page = 4096;
  const auto base = reinterpret_cast<std::uintptr_t>(ex.body.data());
  const std::size_t upto = std::min(ex.body.capacity(), need + kPrefaultStep);
  const std::uintptr_t from = (base + ex.populated + page - 1) & ~(std::uintptr_t{page} - 1);
  const std::uintptr_t to = (base + upto) & ~(std::uintptr_t{page} - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  ex.populated = upto;
}

// A queue answer runs to megabytes. Taking its announced length up front
// spares growing the body through a dozen fresh, page-faulted copies; the cap
// keeps a relay that announces more than it sends from reserving much, and a
// longer body still grows as before.
constexpr std::uint64_t kMaxBodyReserve = std::uint64_t{16} << 20;

std::uint64_t content_length_of(std::string_view line) {
  constexpr std::string_view name = "content-length:";
  if (line.size() < name.size() || lower_ascii(std::string(line.substr(0, name.size()))) != name) return 0;
  std::uint64_t v = 0;
  std::size_t i = name.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    if (v > kMaxBodyReserve) break;  // far enough: only a reservation hangs on it
    v = v * 10 + static_cast<std::uint64_t>(line[i] - '0');
  }
  return v;
}

// libcurl sends a request again on a fresh connection when a reused one
// closes before any answer; the relay may have acted on the first copy, so
// the second attempt is refused and the exchange fails as a send error.
int on_attempt(void* user, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  return ++ex->attempts == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (!ex->read_body) return size * n;
  if (ex->body.size() + size * n <= ex->body.capacity()) prefault_ahead(*ex, size * n);
  // Same element type on both sides, so the insert is one copy.
  ex->body.insert(ex->body.end(), bytes, bytes + size * n);
  return size * n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK": a new response begins (interim ones come first).
    const auto sp = line.find(' ');
    ex->last_status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    ex->headers_done = false;
    ex->content_length = 0;
  } else if (line == "\r\n" || line == "\n") {
    if (ex->last_status >= 200) {
      ex->headers_done = true;
      if (ex->read_body && ex->body.empty())
        ex->body.reserve(static_cast<std::size_t>(std::min(ex->content_length, kMaxBodyReserve)));
    }
  } else if (const auto length = content_length_of(line)) {
    ex->content_length = length;
  }
  return size * n;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string http_error_text(std::string_view text, std::string_view url) {
  std::string out(text);
  if (!url.empty()) {
    out += " for url (";
    out += url;
    out += ")";
  }
  return out;
}

std::optional<HttpUrl> parse_http_url(std::string_view text) {
  UrlHandle u;
  if (!u.h) return std::nullopt;
  const std::string copy(text);
  if (curl().url_set(u.h, CURLUPART_URL, copy.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK)
    return std::nullopt;
  const auto scheme = u.get(CURLUPART_SCHEME);
  const auto host = u.get(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  HttpUrl url;
  url.scheme = lower_ascii(*scheme);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  url.host = lower_ascii(*host);
  std::string rest = url.host;
  if (const auto port = u.get(CURLUPART_PORT)) {
    const bool default_port = (url.scheme == "http" && *port == "80") ||
                              (url.scheme == "https" && *port == "443");
    if (!default_port) rest += ":" + *port;
  }
  const auto path = u.get(CURLUPART_PATH);
  rest += path && !path->empty() ? *path : "/";
  if (const auto query = u.get(CURLUPART_QUERY)) rest += "?" + *query;

  std::string credentials;
  if (const auto user = u.get(CURLUPART_USER)) {
    credentials = *user;
    if (const auto password = u.get(CURLUPART_PASSWORD)) credentials += ":" + *password;
    credentials += "@";
  }
  url.display = url.scheme + "://" + rest;
  url.request = url.scheme + "://" + credentials + rest;
  if (const auto fragment = u.get(CURLUPART_FRAGMENT)) url.display += "#" + *fragment;
  return url;
}

HttpClient::HttpClient(Runtime& runtime, ProxyConfig proxies)
    : runtime_(runtime), proxies_(std::move(proxies)) {
  curl_ = curl().easy_init();
  // Without a handle the program cannot talk to anyone; that is a fault.
  if (!curl_) throw std::runtime_error("libcurl handle");
}

HttpClient::~HttpClient() { curl().easy_cleanup(static_cast<CURL*>(curl_)); }

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request) {
  std::lock_guard lock(mu_);
  return runtime_.run_blocking([&] { return perform(request); });
}

HttpResult<HttpResponse> HttpClient::perform(const HttpRequest& request) {
  auto url = parse_http_url(request.url);
  if (!url) return std::unexpected(HttpError{std::string(HTTP_BUILDER_ERROR)});
  HttpMethod method = request.method;
  bool with_body = method == HttpMethod::Post;
  for (int redirects = 0;; ++redirects) {
    auto response = perform_once(*url, method, request, with_body);
    if (!response || response->body_error || !is_redirect(response->status)) return response;
    char* location = nullptr;
    curl().easy_getinfo(static_cast<CURL*>(curl_), CURLINFO_REDIRECT_URL, &location);
    if (!location) return response;  // a redirect status without a target is an answer
    auto next = parse_http_url(location);
    if (!next || redirects == MAX_REDIRECTS)
      return std::unexpected(HttpError{http_error_text(HTTP_REDIRECT_ERROR, url->display)});
    if (response->status == 303 || ((response->status == 301 || response->status == 302) &&
                                     method == HttpMethod::Post)) {
      method = HttpMethod::Get;
      with_body = false;
    }
    url = std::move(next);
  }
}

HttpResult<HttpResponse> HttpClient::perform_once(const HttpUrl& url, HttpMethod method,
                                                  const HttpRequest& request, bool with_body) {
  auto send_error = [&] {
    return std::unexpected(HttpError{http_error_text(HTTP_SEND_ERROR, url.display)});
  };
  // There is no TLS in this program: an https URL can never be reached.
  if (url.scheme != "http") return send_error();

  CURL* c = static_cast<CURL*>(curl_);
  const auto setopt = curl().easy_setopt;
  curl().easy_reset(c);  // keeps the open connections
  Exchange ex;
  ex.read_body = request.read_body;

  const std::string proxy = proxies_.proxy_for(url.scheme, url.host);
  setopt(c, CURLOPT_URL, url.request.c_str());
  setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  setopt(c, CURLOPT_NOSIGNAL, 1L);
  setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl's default of 300 s for connecting is the one limit it has;
  // lift it as far as the option goes.
  setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  // Empty strings keep libcurl away from the proxy environment variables.
  setopt(c, CURLOPT_PROXY, proxy.c_str());
  setopt(c, CURLOPT_NOPROXY, "");
  setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  setopt(c, CURLOPT_WRITEDATA, &ex);
  setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  setopt(c, CURLOPT_HEADERDATA, &ex);
  setopt(c, CURLOPT_PREREQFUNCTION, on_attempt);
  setopt(c, CURLOPT_PREREQDATA, &ex);

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl().slist_append(headers.get(), line.c_str());
    if (!next) throw std::bad_alloc();
    (void)headers.release();
    headers.reset(next);
  };
  // No "Expect: 100-continue", no "Proxy-Connection" towards a proxy and no
  // form content type of libcurl's own.
  add_header("Expect:");
  add_header("Proxy-Connection:");
  bool own_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (!with_body && lower_ascii(name) == "content-type") continue;
    own_content_type = own_content_type || lower_ascii(name) == "content-type";
    add_header(name + ": " + value);
  }
  if (!own_content_type) add_header("Content-Type:");
  setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (method == HttpMethod::Post) {
    static const char empty = 0;
    setopt(c, CURLOPT_POST, 1L);
    setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(with_body ? request.body.size() : 0));
    setopt(c, CURLOPT_POSTFIELDS,
                     with_body && !request.body.empty()
                         ? reinterpret_cast<const char*>(request.body.data())
                         : &empty);
  } else {
    setopt(c, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl().easy_perform(c);
  HttpResponse response;
  response.url = url.display;
  if (rc != CURLE_OK) {
    if (!ex.headers_done) return send_error();
    response.body_error = http_error_text(HTTP_BODY_ERROR, url.display);
  }
  curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(ex.body);
  return response;
}

}  // namespace lumafen
