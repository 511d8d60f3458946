#include "relay/queue_fetch.h"

#include <string>

#include "common/hex.h"
#include "relay/bucket.h"
#include "relay/string_array.h"

namespace lumafen {

Result<std::vector<Bytes>> fetch_queue(const RelayClient& relay, BytesView queue_id) {
  HttpRequest request;
  request.url = relay.base + "/v1/queue/" + hex_encode(queue_id);
  auto response = relay.http->send(request);
  if (!response) return fail(Error::relay("collect failed: " + response.error().text));
  // The status is not looked at: the body alone decides.
  if (response->body_error) return fail(Error::relay("bad response: " + *response->body_error));
  std::vector<std::string> decoded;  // filled only when the body needs the full JSON reader
  auto entries = parse_string_array(response->body, decoded);
  if (!entries)
    return fail(Error::relay("bad response: " + http_error_text(HTTP_DECODE_ERROR, response->url)));

  std::vector<Bytes> payloads;
  BucketCursor cursor{*entries};
  while (auto payload = unpad_next(cursor)) payloads.push_back(std::move(*payload));
  return payloads;
}

}  // namespace lumafen
