#pragma once
// One relay connection for the length of one subcommand: the base URL, the
// run's HTTP client and the token issuer's key, fetched once at connect.
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/runtime.h"
#include "crypto/rsa_public_key.h"
#include "relay/http_client.h"

namespace lumafen {

struct RelayClient {
  std::string base;                   // as given, every trailing "/" removed
  std::unique_ptr<HttpClient> http;   // every request of the run goes through it
  RsaPublicKey issuer_key;
};

// Fetches and imports the issuer key from base + "/v1/tokens/public-key".
// Proxies come from the environment as it is at this call.
Result<RelayClient> connect_relay(Runtime& runtime, std::string_view base_url);

}  // namespace lumafen
