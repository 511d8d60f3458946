/*
 * Publishes a batch of the own key packages and claims one of a peer's, both as POSTs under base +
 * "/v1/keypackages/" followed by the account percent-encoded into a single path segment.
 * Publishing sends a JSON array of hex strings and drops the answer body; claiming decodes the
 * answer body as a text answer into the key package bytes. Either one refuses "." and ".." before
 * any request is made.
 */
#include "relay/key_packages.h"

#include "common/hex.h"
#include "relay/status_text.h"
#include "relay/text_answer.h"

namespace lumafen {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

bool dot_segment(std::string_view text) { return text == "." || text == ".."; }

}  // namespace

std::string path_segment(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // In the worst case every byte becomes three characters, so "a b" becomes "a%20b".
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high nibble comes first and then the low one, so byte 0xC3 gives "%C3".
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

Status post_key_packages(const RelayClient& relay, std::string_view account,
                         const std::vector<Bytes>& key_packages) {
  // This is checked on the raw text, since path_segment leaves dots as they are.
  if (dot_segment(account)) return fail(Error::relay(DOT_SEGMENT_ACCOUNT));
  std::string body = "[";
  for (std::size_t i = 0; i < key_packages.size(); ++i) {
    // A comma goes before every element but the first, so an empty list sends "[]".
    if (i) body += ',';
    body += '"';
    body += hex_encode(key_packages[i]);
    body += '"';
  }
  body += ']';

  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = relay.base + "/v1/keypackages/" + path_segment(account);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body.assign(body.begin(), body.end());
  // Only the status matters for publishing, so the answer body is never read.
  request.read_body = false;
  auto response = relay.http->send(request);
  if (!response) return fail(Error::relay("publish failed: " + response.error().text));
  if (!status_success(response->status))
    return fail(Error::relay("publish refused: HTTP " + status_text(response->status)));
  return {};
}

Result<Bytes> claim_key_package(const RelayClient& relay, std::string_view peer) {
  if (dot_segment(peer)) return fail(Error::relay(DOT_SEGMENT_ACCOUNT));
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = relay.base + "/v1/keypackages/" + path_segment(peer) + "/claim";
  auto response = relay.http->send(request);
  if (!response) return fail(Error::relay("claim failed: " + response.error().text));
  // Any answer that arrives with a non-2xx status counts as the peer having no key package to hand
  // out.
  if (!status_success(response->status))
    return fail(Error::relay("no key package available for " + std::string(peer)));
  // A body that could not be read counts as the empty text.
  const BytesView body = response->body_error ? BytesView{} : BytesView(response->body);
  auto key_package = decode_text_answer(body);
  if (!key_package) return fail(Error::relay("bad key package encoding"));
  return std::move(*key_package);
}

}  // namespace lumafen
