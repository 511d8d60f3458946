/*
 * Stands between a test's runs and the test relay on a loopback port. The acceptor thread starts
 * one thread per connection. That thread reads one request, forwards it on a new relay connection
 * with the connection closed after it, and passes the answer back unless the request claims the
 * armed cut. `mu_` guards the shared state: the stop flag, the arming and its progress flags, the
 * log of relayed requests and the connection threads. `changed_` wakes `wait_cut`, held answers
 * and the destructor's stop. A test arms before the request is sent, waits for the cut, and calls
 * release() for a held one.
 */
#include "e2e/support/cutting_proxy.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/support/test_relay.h"

namespace lumafen::test {

namespace {

// Reads what is there, waking now and then to look at `stopping`; 0 at the
// end of the stream or on an error.
ssize_t read_some(int fd, char* buf, std::size_t size, const bool& stopping, std::mutex& mu) {
  // Polls in 100 ms steps so the destructor's `stopping_` ends a blocked read within about that
  // time.
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (stopping) return 0;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    // A failed poll ends the read like the end of the stream; EINTR and a timeout only go round
    // again.
    if (ready < 0 && errno != EINTR) return 0;
    if (ready <= 0) continue;
    const ssize_t n = recv(fd, buf, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // A recv error becomes 0, so callers check a single "nothing more" value.
    return n < 0 ? 0 : n;
  }
}

bool send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of a SIGPIPE that would end the whole
    // test program.
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send of 0 bytes counts as failure so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// ASCII-only lowering, enough to compare header names, which HTTP treats case-insensitively.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Request {
  std::string line;  // "METHOD TARGET"
  std::string wire;  // as it goes to the relay, with the connection closed after it
};

// One request head and its Content-Length body.
std::optional<Request> read_request(int fd, const bool& stopping, std::mutex& mu) {
  std::string data;
  char buf[8192];
  std::size_t head_end;
  // Bytes read past the blank line already belong to the body.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = read_some(fd, buf, sizeof buf, stopping, mu);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
  // The head keeps its last header's CRLF so that every header line below ends in one. For "GET /a
  // HTTP/1.1\r\nHost: x\r\n\r\nab" the head ends after "Host: x\r\n" and the body starts as "ab".
  const std::string head = data.substr(0, head_end + 2);
  std::string body = data.substr(head_end + 4);

  Request r;
  std::size_t length = 0;
  std::string rewritten;
  std::size_t at = 0;
  for (std::size_t eol; (eol = head.find("\r\n", at)) != std::string::npos; at = eol + 2) {
    const std::string header = head.substr(at, eol - at);
    if (at == 0) {
      // The version after the last space is dropped: "GET /v1/x HTTP/1.1" gives "GET /v1/x".
      r.line = header.substr(0, header.rfind(' '));
      rewritten += header + "\r\n";
      continue;
    }
    const std::string name = lower(header.substr(0, header.find(':')));
    // The client's own Connection header goes; a "close" one is added instead, so the relay closes
    // after its answer and exchange can read to the end.
    if (name == "connection") continue;
    // Without this header the length stays 0 and the body is whatever came with the head.
    if (name == "content-length") length = std::stoul(header.substr(header.find(':') + 1));
    rewritten += header + "\r\n";
  }
  while (body.size() < length) {
    const ssize_t n = read_some(fd, buf, sizeof buf, stopping, mu);
    if (n <= 0) return std::nullopt;
    body.append(buf, static_cast<std::size_t>(n));
  }
  r.wire = rewritten + "Connection: close\r\n\r\n" + body;
  return r;
}

// The relay's whole answer; it closes the connection after it.
std::optional<std::string> exchange(int relay_port, const std::string& wire) {
  // Each forwarded request gets a new relay connection.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const sockaddr_in addr = loopback(relay_port);
  std::string answer;
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && send_all(fd, wire);
  char buf[65536];
  // Reads until the relay closes, which the added "Connection: close" makes it do.
  while (ok) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  // An empty answer counts as none, so serve resets the client.
  if (!ok || answer.empty()) return std::nullopt;
  return answer;
}

std::string status_of(const std::string& answer) {
  const auto sp = answer.find(' ');
  // "HTTP/1.1 201 Created" gives "201"; an answer with no space gives "?".
  return sp == std::string::npos ? "?" : answer.substr(sp + 1, 3);
}

}  // namespace

CuttingProxy::CuttingProxy(int relay_port) : relay_port_(relay_port) {
  // Binding port 0 lets the kernel pick a free port, which getsockname then reads back into
  // `addr`.
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error(std::string("proxy cannot listen: ") + std::strerror(errno));
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, after `port_` and `listen_fd_` hold their final values.
  acceptor_ = std::thread([this] { accept_loop(); });
}

CuttingProxy::~CuttingProxy() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // The notify also wakes a connection thread held under Cut::Hold, which waits for `stopping_`
    // too.
    changed_.notify_all();
  }
  // The acceptor is joined first, so `connections_` stops growing before it is walked.
  acceptor_.join();
  // No new connection thread can come now.
  for (auto& t : connections_) t.join();
  // The listening socket is closed only after the acceptor no longer polls it.
  close(listen_fd_);
}

std::string CuttingProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void CuttingProxy::arm(const std::string& prefix, Cut how, std::function<void()> after_relay) {
  std::lock_guard lock(mu_);
  armed_ = true;
  // Clearing `cut_done_` and `released_` keeps an earlier cut from satisfying wait_cut or letting
  // a new Hold go at once.
  cut_done_ = false;
  released_ = false;
  prefix_ = prefix;
  how_ = how;
  after_relay_ = std::move(after_relay);
}

void CuttingProxy::disarm() {
  std::lock_guard lock(mu_);
  armed_ = false;
  // A cut that serve has already claimed keeps its own copy of the callback.
  after_relay_ = nullptr;
}

bool CuttingProxy::wait_cut(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Returns the predicate's value at the end, so it is false only when no cut finished within
  // `timeout`.
  return changed_.wait_for(lock, timeout, [&] { return cut_done_; });
}

void CuttingProxy::release() {
  std::lock_guard lock(mu_);
  released_ = true;
  changed_.notify_all();
}

std::vector<std::string> CuttingProxy::relayed() const {
  std::lock_guard lock(mu_);
  return relayed_;
}

void CuttingProxy::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms timeout lets the loop notice `stopping_`.
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    // Threads are added under `mu_` and joined only in the destructor, so the list grows for the
    // proxy's whole life.
    connections_.emplace_back([this, client] { serve(client); });
  }
}

// One request per connection: the relay's answer says the connection closes.
void CuttingProxy::serve(int client) {
  // Given `stopping_` and `mu_`, the read ends when the proxy stops.
  const auto request = read_request(client, stopping_, mu_);
  if (!request) {
    close(client);
    return;
  }
  bool cut = false;
  Cut how = Cut::Reset;
  std::function<void()> after_relay;
  {
    std::lock_guard lock(mu_);
    if (armed_ && request->line.starts_with(prefix_)) {
      // Clearing `armed_` under the lock lets only one request claim the cut, even when several
      // matching ones arrive at once.
      armed_ = false;
      cut = true;
      how = how_;
      // Copies are taken so the callback and the cut run without holding `mu_`.
      after_relay = after_relay_;
    }
  }
  const bool refused = cut && how == Cut::Refuse;
  // The relay exchange runs outside the lock, so other connections go on meanwhile.
  const auto answer = refused ? std::nullopt : exchange(relay_port_, request->wire);
  {
    std::lock_guard lock(mu_);
    // The log line is "METHOD TARGET 201"-like, "METHOD TARGET refused", or "METHOD TARGET none"
    // when the relay gave nothing.
    relayed_.push_back(request->line + " " + (refused ? "refused" : answer ? status_of(*answer) : "none"));
  }
  if (cut) {
    // The callback runs before `cut_done_` is set, so a true wait_cut means it has finished; under
    // Refuse it runs without any relay exchange.
    if (after_relay) after_relay();
    std::unique_lock lock(mu_);
    cut_done_ = true;
    changed_.notify_all();
    // A held answer waits here until release() or the destructor.
    if (how == Cut::Hold) changed_.wait(lock, [&] { return released_ || stopping_; });
  }

  if (refused) {
    send_all(client, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else if (!answer || (cut && how == Cut::Reset)) {
    // A zero linger turns the close into a reset.
    const linger abort_close{1, 0};
    // This path also covers a request the relay never answered, so the client sees a failed
    // exchange rather than an empty reply.
    setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
  } else if (cut && how == Cut::Fail500) {
    send_all(client, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else {
    // A held answer, once released, goes back unchanged here.
    send_all(client, *answer);
  }
  close(client);
}

}  // namespace lumafen::test
