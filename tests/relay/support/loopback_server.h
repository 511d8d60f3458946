#pragma once
// A small HTTP server on 127.0.0.1 for answers that a real relay never
// gives; it records every request it sees.
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumafen::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // as sent, not decoded
  httplib::Headers headers;
  std::string body;
  int remote_port = -1;  // tells connections apart
};

class LoopbackServer {
 public:
  LoopbackServer() {
    server_.set_tcp_nodelay(true);
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.method, req.target, req.headers, req.body, req.remote_port});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // The body is read only after routing; requests come one at a time.
    server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu_);
      if (!seen_.empty()) seen_.back().body = req.body;
    });
  }
  ~LoopbackServer() { stop(); }

  httplib::Server& server() { return server_; }

  // Call after the handlers are set.
  int start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and join would hang.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void clear_seen() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

}  // namespace lumafen::testing
