#include "test_relay/relay_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.h"

namespace lumafen::test_relay {

namespace {

// A deposit body must be exactly one of these byte lengths; any other length gets 400 before the
// token is looked at, so a wrong-sized deposit spends no token.
constexpr std::size_t kBucketSizes[] = {4096, 65536, 1048576};

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts only lowercase hex of exactly bytes * 2 characters (32 bytes needs 64 characters);
// uppercase digits are refused here whatever hex_decode would allow.
bool lower_hex(std::string_view s, std::size_t bytes, Bytes& out) {
  if (s.size() != bytes * 2) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return hex_decode(s, out);
}

// Strict %XX decoding of one path segment.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    Bytes b;
    // Two characters must follow the '%': for "a%2" (size 3, i = 1), 1 + 2 >= 3 rejects it, while
    // "a%2F" (size 4) passes.
    if (i + 2 >= s.size()) return std::nullopt;
    if (!hex_decode(s.substr(i + 1, 2), b)) return std::nullopt;
    out.push_back(static_cast<char>(b[0]));
    i += 2;
  }
  return out;
}

}  // namespace

struct RelayServer::Impl {
  explicit Impl(IssuerKey k) : key(std::move(k)), public_hex(hex_encode(key.public_der())) {}

  IssuerKey key;
  std::string public_hex;
  httplib::Server server;
  std::thread thread;
  int port = -1;

  std::mutex mu;
  // Queues are created by their first deposit and never removed; entries are kept hex-encoded so
  // fetch can place them inside JSON strings as they are.
  std::map<std::string, std::vector<std::string>> queues;       // queue id -> hex buckets
  // Each account's packages are handed out front first, in the order they were posted.
  std::map<std::string, std::deque<std::string>> key_packages;  // account -> hex
  // Holds the message part of every accepted token and is never cleared, so each token works once.
  std::set<Bytes> spent;                                        // token messages used

  void routes();
  void issue(const httplib::Request& req, httplib::Response& res);
  void deposit(const httplib::Request& req, httplib::Response& res);
  void fetch(const httplib::Request& req, httplib::Response& res);
  void key_package_request(const httplib::Request& req, httplib::Response& res);
  bool token_valid(const httplib::Request& req);
};

void RelayServer::Impl::routes() {
  server.Get("/v1/tokens/public-key", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(public_hex, "text/plain");
  });
  server.Post("/v1/tokens/issue",
              [this](const httplib::Request& req, httplib::Response& res) { issue(req, res); });
  server.Post(R"(/v1/queue/([^/]+))",
              [this](const httplib::Request& req, httplib::Response& res) { deposit(req, res); });
  server.Get(R"(/v1/queue/([^/]+))",
             [this](const httplib::Request& req, httplib::Response& res) { fetch(req, res); });
  // The account segment is read from the raw target: the decoded path would
  // turn an encoded "/" into a separator.
  server.Post(R"(/v1/keypackages/.+)", [this](const httplib::Request& req, httplib::Response& res) {
    // The pattern matches both "/v1/keypackages/<account>" and ".../claim"; the handler tells them
    // apart.
    key_package_request(req, res);
  });
}

void RelayServer::Impl::issue(const httplib::Request& req, httplib::Response& res) {
  Bytes blinded;
  // Surrounding whitespace is trimmed first; undecodable hex or a failed signing both give 400.
  if (!hex_decode(trim_ascii(req.body), blinded)) {
    res.status = 400;
    return;
  }
  const auto signature = key.blind_sign(blinded);
  if (!signature) {
    res.status = 400;
    return;
  }
  res.set_content(hex_encode(*signature), "text/plain");
}

bool RelayServer::Impl::token_valid(const httplib::Request& req) {
  // A repeated token header is refused rather than picking one copy.
  if (req.get_header_value_count("x-lumafen-token") != 1) return false;
  const std::string token = req.get_header_value("x-lumafen-token");
  const auto dot1 = token.find('.');
  // The token has the form message.randomizer.signature; without a first dot, dot2 stays npos and
  // the token is refused.
  const auto dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string::npos) return false;
  Bytes message, randomizer, signature;
  const std::string_view t(token);
  if (!lower_hex(t.substr(0, dot1), 32, message) ||
      !lower_hex(t.substr(dot1 + 1, dot2 - dot1 - 1), 32, randomizer) ||
      !lower_hex(t.substr(dot2 + 1), key.modulus_bytes(), signature))
    return false;
  // The signature covers the randomizer followed by the message.
  if (!key.verify(concat({randomizer, message}), signature)) return false;
  std::lock_guard lock(mu);
  // Marked spent only after it verifies; insert fails for a message already seen, so a replayed
  // token returns false and the deposit gets 403.
  return spent.insert(message).second;
}

void RelayServer::Impl::deposit(const httplib::Request& req, httplib::Response& res) {
  bool sized = false;
  for (std::size_t s : kBucketSizes) sized = sized || req.body.size() == s;
  if (!sized) {
    res.status = 400;
    return;
  }
  if (!token_valid(req)) {
    res.status = 403;
    return;
  }
  std::string entry = hex_encode(as_bytes(req.body));
  std::lock_guard lock(mu);
  // matches[1] is the queue id captured by the route pattern.
  queues[req.matches[1]].push_back(std::move(entry));
  res.status = 204;
}

void RelayServer::Impl::fetch(const httplib::Request& req, httplib::Response& res) {
  // A queue grows with every deposit of its epoch and is answered whole on
  // every fetch: the body is built once at its final size and handed over
  // without a copy. It goes out in one piece, so a relay being stopped still
  // finishes the answers it has begun.
  std::string body;
  {
    std::lock_guard lock(mu);
    const auto it = queues.find(req.matches[1]);
    // Two bytes for the brackets plus three per entry for its quotes and comma; two 4096-byte
    // deposits (8192 hex characters each) reserve 2 + 2 × 8195 = 16392.
    std::size_t size = 2;
    // An unknown queue yields "[]" with the default status.
    if (it != queues.end())
      for (const auto& entry : it->second) size += entry.size() + 3;
    body.reserve(size);
    body += '[';
    if (it != queues.end()) {
      for (std::size_t i = 0; i < it->second.size(); ++i) {
        if (i) body += ',';
        body += '"';
        body += it->second[i];
        body += '"';
      }
    }
  }
  body += ']';
  res.body = std::move(body);
  res.set_header("Content-Type", "application/json");
}

void RelayServer::Impl::key_package_request(const httplib::Request& req, httplib::Response& res) {
  constexpr std::string_view prefix = "/v1/keypackages/";
  std::string_view rest = req.target;
  // The query string is dropped before matching the path.
  rest = rest.substr(0, rest.find('?'));
  if (!rest.starts_with(prefix)) {
    res.status = 404;
    return;
  }
  rest.remove_prefix(prefix.size());
  const auto slash = rest.find('/');
  const bool claim = slash != std::string_view::npos;
  // After the account, only "/claim" may follow, and the account may not be empty:
  // "/v1/keypackages/a%2Fb/claim" gives slash = 5 and account "a/b".
  if ((claim && rest.substr(slash) != "/claim") || rest.substr(0, slash).empty()) {
    res.status = 404;
    return;
  }
  const auto account = percent_decode(rest.substr(0, slash));
  if (!account) {
    res.status = 400;
    return;
  }

  if (claim) {
    std::lock_guard lock(mu);
    auto it = key_packages.find(*account);
    if (it == key_packages.end() || it->second.empty()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second.front(), "text/plain");
    it->second.pop_front();
    return;
  }

  // Parsing without exceptions; malformed JSON gives a discarded value, which is not an array, so
  // it becomes 400.
  const auto json = nlohmann::json::parse(req.body, nullptr, false);
  if (!json.is_array()) {
    res.status = 400;
    return;
  }
  std::vector<std::string> batch;
  for (const auto& element : json) {
    Bytes decoded;
    // One bad element rejects the whole batch; nothing is stored until every element decodes.
    if (!element.is_string() || !hex_decode(element.get<std::string>(), decoded)) {
      res.status = 400;
      return;
    }
    // Stored in hex_encode's own form, whatever hex spelling was posted.
    batch.push_back(hex_encode(decoded));
  }
  std::lock_guard lock(mu);
  auto& stored = key_packages[*account];
  for (auto& kp : batch) stored.push_back(std::move(kp));
  // An empty array still answers 201 and creates the account's entry.
  res.status = 201;
}

RelayServer::RelayServer(IssuerKey key) : impl_(std::make_unique<Impl>(std::move(key))) {
  impl_->routes();
  impl_->server.set_keep_alive_max_count(1000);
  // Head and body go out in separate writes; without this, Nagle's algorithm
  // and the client's delayed ACK hold every answer back by some 40 ms.
  impl_->server.set_tcp_nodelay(true);
}

RelayServer::~RelayServer() { stop(); }

int RelayServer::start(int port) {
  if (port == 0) {
    // Port 0 lets the system choose; bind_to_any_port returns the chosen port, or a negative value
    // on failure.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  } else {
    impl_->port = impl_->server.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (impl_->port < 0) return -1;
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // A stop() that came before the accept loop started would be lost.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return impl_->port;
}

void RelayServer::log_requests(std::function<void(std::string_view line)> log) {
  impl_->server.set_logger([log = std::move(log)](const httplib::Request& req, const httplib::Response& res) {
    // Runs on the server's threads for each answered request.
    log(req.method + " " + req.target + " " + std::to_string(res.status));
  });
}

void RelayServer::stop() {
  impl_->server.stop();
  // Joins only when start actually launched the listener thread.
  if (impl_->thread.joinable()) impl_->thread.join();
}

// -1 before start or after a failed bind.
int RelayServer::port() const { return impl_->port; }
const IssuerKey& RelayServer::key() const { return impl_->key; }

}  // namespace lumafen::test_relay
