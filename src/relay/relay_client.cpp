/*
 * Opens a relay connection. It trims trailing slashes from the base URL and creates the run's HTTP
 * client with proxies from the environment. It then fetches the token issuer's key, which must
 * decode as a text answer, fit within MAX_ISSUER_KEY_DER and parse as DER.
 */
#include "relay/relay_client.h"

#include "relay/text_answer.h"

namespace lumafen {

Result<RelayClient> connect_relay(Runtime& runtime, std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  RelayClient relay;
  relay.base = std::string(base_url);
  relay.http = std::make_unique<HttpClient>(runtime, ProxyConfig::from_environment());

  HttpRequest request;
  request.url = relay.base + "/v1/tokens/public-key";
  auto response = relay.http->send(request);
  if (!response) return fail(Error::relay("unreachable: " + response.error().text));
  // Whatever the status, the body alone decides.
  if (response->body_error) return fail(Error::relay("bad response: " + *response->body_error));
  const auto der = decode_text_answer(response->body);
  if (!der) return fail(Error::relay("bad key encoding"));
  // The size is checked before parsing, so an oversized answer is refused as a bad issuance key
  // without ever being parsed.
  if (der->size() > MAX_ISSUER_KEY_DER) return fail(Error::relay("bad issuance key"));
  auto key = parse_issuer_key_der(*der);
  if (!key) return fail(Error::relay("bad issuance key"));
  relay.issuer_key = std::move(*key);
  return relay;
}

}  // namespace lumafen
