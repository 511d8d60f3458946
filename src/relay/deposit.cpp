/*
 * Deposits a payload in a relay queue. It pads the payload to a bucket, gets a token, then POSTs
 * the bucket with the token in a header to a URL that names the queue in hex.
 */
#include "relay/deposit.h"

#include "common/hex.h"
#include "relay/bucket.h"
#include "relay/status_text.h"
#include "relay/token.h"

namespace lumafen {

Status deposit(const RelayClient& relay, BytesView queue_id, BytesView payload) {
  // Padding comes first, so an oversized payload fails before any token is requested.
  auto bucket = pad_bucket(payload);
  if (!bucket) return fail(bucket.error());
  auto token = issue_token(relay);
  if (!token) return fail(token.error());
  return deposit_bucket(relay, queue_id, std::move(*bucket), std::move(*token));
}

Status deposit_bucket(const RelayClient& relay, BytesView queue_id, Bytes bucket, std::string token) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = relay.base + "/v1/queue/" + hex_encode(queue_id);
  request.headers.emplace_back(TOKEN_HEADER, std::move(token));
  request.body = std::move(bucket);
  // Only the status decides success, so the answer's body is not collected.
  request.read_body = false;
  auto response = relay.http->send(request);
  if (!response) return fail(Error::relay("deposit failed: " + response.error().text));
  if (!status_success(response->status))
    return fail(Error::relay("deposit refused: HTTP " + status_text(response->status)));
  return {};
}

}  // namespace lumafen
