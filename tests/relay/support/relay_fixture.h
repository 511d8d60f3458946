#pragma once
// Shared pieces of the relay tests: one runtime, one in-process test relay
// per test program, and clients that skip the issuer-key request.
#include <memory>
#include <string>

#include "common/runtime.h"
#include "relay/relay_client.h"
#include "test_relay/relay_server.h"

namespace lumafen::testing {

Runtime& test_runtime();
// A 2048-bit relay started on first use and kept for the whole program.
test_relay::RelayServer& shared_relay();
std::string shared_relay_base();

// A client for `base` with an unset issuer key, for requests that need none.
RelayClient client_without_key(const std::string& base);

}  // namespace lumafen::testing
