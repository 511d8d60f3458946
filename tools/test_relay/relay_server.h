#pragma once
// A small relay for tests and local runs: token issuance, queues and key
// packages, all in memory, served over HTTP on 127.0.0.1.
#include <functional>
#include <memory>
#include <string_view>

#include "test_relay/issuer_key.h"

namespace lumafen::test_relay {

class RelayServer {
 public:
  explicit RelayServer(IssuerKey key);
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;
  ~RelayServer();

  // Listens on 127.0.0.1 (port 0: one the system picks) and serves on a
  // thread of its own; returns the port, or -1 when it cannot bind.
  int start(int port = 0);
  // Called once per answered request with "METHOD TARGET STATUS", from the
  // serving threads; set before start.
  void log_requests(std::function<void(std::string_view line)> log);
  void stop();
  int port() const;
  const IssuerKey& key() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumafen::test_relay
