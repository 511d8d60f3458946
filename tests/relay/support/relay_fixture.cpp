/*
 * Process-wide test singletons, each built on its first call as a function-local static: one
 * Runtime made with argument 2, and one in-process relay that signs with a freshly generated
 * 2048-bit issuer key. Clients from client_without_key share that runtime.
 */
#include "relay/support/relay_fixture.h"

#include <stdexcept>

namespace lumafen::testing {

Runtime& test_runtime() {
  static Runtime runtime(2);
  return runtime;
}

test_relay::RelayServer& shared_relay() {
  // If the lambda throws, the static stays uninitialised and the next call tries again.
  static const auto relay = [] {
    auto key = test_relay::IssuerKey::generate(2048);
    if (!key) throw std::runtime_error("issuer key");
    auto r = std::make_unique<test_relay::RelayServer>(std::move(*key));
    if (r->start() < 0) throw std::runtime_error("test relay did not start");
    return r;
  }();
  return *relay;
}

std::string shared_relay_base() {
  return "http://127.0.0.1:" + std::to_string(shared_relay().port());
}

RelayClient client_without_key(const std::string& base) {
  RelayClient relay;
  relay.base = base;
  relay.http = std::make_unique<HttpClient>(test_runtime(), ProxyConfig{});
  return relay;
}

}  // namespace lumafen::testing
