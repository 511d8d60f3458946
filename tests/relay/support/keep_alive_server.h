#pragma once
// A bare HTTP/1.1 server on 127.0.0.1 that keeps its connections open, for
// relays that drop a connection at the worst moment: a test's handler
// answers each request, or has the connection closed right after the
// request was read, without a word. Every request is recorded with the
// connection it came on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "relay/support/loopback_listener.h"

namespace lumafen::testing {

struct KeptRequest {
  std::string method;
  std::string target;
  std::string body;
  int connection = 0;     // 1 for the first connection accepted, and so on
  int on_connection = 0;  // 1 for the first request on its connection
};

class KeepAliveServer {
 public:
  // The whole reply to send, or none to close the connection unanswered.
  using Handler = std::function<std::optional<std::string>(const KeptRequest&)>;

  explicit KeepAliveServer(Handler handler) : handler_(std::move(handler)) {
    const LoopbackListener listener = listen_on_loopback();
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~KeepAliveServer() {
    stop_ = true;
    thread_.join();
    for (auto& c : connections_) close(c.fd);
    close(fd_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<KeptRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Closes every open connection, as a relay does with idle ones, and
  // returns once they are closed.
  void close_connections() {
    close_all_ = true;
    while (close_all_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // A complete answer that leaves the connection open.
  static std::string reply(int status, std::string_view body = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
  }

 private:
  struct Connection {
    int fd;
    int id;
    int requests = 0;
    std::string in;
  };

  void serve() {
    int accepted = 0;
    while (!stop_) {
      if (close_all_) {
        for (auto& c : connections_) close(c.fd);
        connections_.clear();
        close_all_ = false;
      }
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (const auto& c : connections_) fds.push_back({c.fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) connections_.push_back({c, ++accepted, 0, {}});
      }
      for (std::size_t i = fds.size() - 1; i > 0; --i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (!read_from(connections_[i - 1])) {
          close(connections_[i - 1].fd);
          connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        }
      }
    }
  }

  // False when the connection is to be closed.
  bool read_from(Connection& c) {
    char buf[65536];
    const ssize_t n = read(c.fd, buf, sizeof buf);
    if (n <= 0) return false;
    c.in.append(buf, static_cast<std::size_t>(n));
    for (;;) {
      const auto head_end = c.in.find("\r\n\r\n");
      if (head_end == std::string::npos) return true;
      const std::string head = c.in.substr(0, head_end);
      const std::size_t length = content_length(head);
      if (c.in.size() < head_end + 4 + length) return true;
      KeptRequest request;
      const auto sp1 = head.find(' ');
      const auto sp2 = head.find(' ', sp1 + 1);
      request.method = head.substr(0, sp1);
      request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      request.body = c.in.substr(head_end + 4, length);
      request.connection = c.id;
      request.on_connection = ++c.requests;
      c.in.erase(0, head_end + 4 + length);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(request);
      }
      const auto answer = handler_(request);
      if (!answer) return false;
      if (send(c.fd, answer->data(), answer->size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer->size()))
        return false;
    }
  }

  static std::size_t content_length(const std::string& head) {
    std::string lower = head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> close_all_{false};
  std::vector<Connection> connections_;  // the server thread's own
  mutable std::mutex mu_;
  std::vector<KeptRequest> seen_;
  std::thread thread_;
};

}  // namespace lumafen::testing
