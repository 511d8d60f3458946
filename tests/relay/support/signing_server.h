#pragma once
// A relay stand-in for token and deposit tests: it signs issuance requests
// with a real issuer key, can spoil its answers on purpose, and records every
// request. Answers are chosen by the first path segment of the base URL.
#include <string>

#include "common/hex.h"
#include "crypto/rsa_public_key.h"
#include "relay/relay_client.h"
#include "relay/support/loopback_server.h"
#include "relay/support/relay_fixture.h"
#include "test_relay/issuer_key.h"

namespace lumafen::testing {

class SigningServer {
 public:
  explicit SigningServer(const test_relay::IssuerKey& key) : key_(key) {
    server_.server().Post(R"(/([a-z0-9]+)/v1/tokens/issue)",
                          [this](const httplib::Request& req, httplib::Response& res) { issue(req, res); });
    server_.server().Post(R"(/([a-z0-9]+)/v1/queue/(.*))",
                          [this](const httplib::Request& req, httplib::Response& res) { queue(req, res); });
    server_.start();
  }

  // A client whose requests get the answers named by `mode`.
  RelayClient client(const std::string& mode) {
    RelayClient relay = client_without_key(server_.base() + "/" + mode);
    relay.issuer_key = *parse_issuer_key_der(key_.public_der());
    return relay;
  }
  LoopbackServer& loopback() { return server_; }
  std::string dead_base;  // where "gone" sends deposits

 private:
  void issue(const httplib::Request& req, httplib::Response& res) {
    const std::string mode = req.matches[1];
    if (mode == "refuse") {
      res.status = 429;
      res.set_content("slow down", "text/plain");
      return;
    }
    auto signature = key_.blind_sign(*hex_decode(req.body));
    if (!signature) {
      res.status = 400;
      return;
    }
    std::string text = hex_encode(*signature);
    if (mode == "short") text = text.substr(2);
    if (mode == "wrong") text.back() = text.back() == '0' ? '2' : '0';
    if (mode == "upper") {
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      text = "  " + text + "\r\n";
    }
    if (mode == "odd") text = text.substr(1);
    if (mode == "nothex") text[5] = 'g';
    res.set_content(text, "text/plain");
  }
  void queue(const httplib::Request& req, httplib::Response& res) {
    const std::string mode = req.matches[1];
    if (mode == "forbid") {
      res.status = 403;
    } else if (mode == "gone") {
      res.set_redirect(dead_base + req.target, 307);
    } else if (mode == "ok") {
      res.set_content("whatever", "text/plain");
    } else {
      res.status = 204;
    }
  }

  const test_relay::IssuerKey& key_;
  LoopbackServer server_;
};

}  // namespace lumafen::testing
