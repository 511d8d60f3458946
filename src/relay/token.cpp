/*
 * Issues a deposit token. A random message is given a random prefix, blinded under the relay's
 * issuer key and posted to the issue endpoint. The blind signature that comes back is finalized
 * into a signature over the prepared bytes. The hex of the message, randomizer and signature is
 * joined with dots, and each failing step becomes a relay error that names it.
 */
#include "relay/token.h"

#include "common/hex.h"
#include "common/secret.h"
#include "crypto/blind_rsa.h"
#include "crypto/random.h"
#include "relay/status_text.h"
#include "relay/text_answer.h"

namespace lumafen {

std::string format_token(std::string_view message, std::string_view randomizer,
                         std::string_view signature) {
  std::string out;
  // Exact final length, the three parts plus two dots, so the appends never reallocate.
  out.reserve(message.size() + randomizer.size() + signature.size() + 2);
  out.append(message).append(".").append(randomizer).append(".").append(signature);
  return out;
}

// An absent randomizer gives no part rather than an empty string; the caller chooses the fallback.
std::optional<std::string> token_part_hex(const std::optional<BytesView>& randomizer) {
  if (!randomizer) return std::nullopt;
  return hex_encode(*randomizer);
}

Result<std::string> issue_token(const RelayClient& relay) {
  OsRandom rng;
  Bytes message(TOKEN_MESSAGE_SIZE);
  rng.fill(message);
  // Randomized preparation: a fresh randomizer goes in front of the message.
  SecretBytes prepared(blind_rsa::kRandomizerSize + TOKEN_MESSAGE_SIZE);
  // The prepared buffer is the randomizer followed by the 32 message bytes, and blind and finalize
  // both take this whole buffer.
  rng.fill(prepared.span().first(blind_rsa::kRandomizerSize));
  std::copy(message.begin(), message.end(), prepared.data() + blind_rsa::kRandomizerSize);
  // A view into `prepared`, valid only while `prepared` lives.
  const BytesView randomizer = prepared.view().first(blind_rsa::kRandomizerSize);

  auto blinded = blind_rsa::blind(relay.issuer_key, prepared, rng);
  if (!blinded) return fail(Error::relay("blinding failed: " + blinded.error().message));

  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = relay.base + "/v1/tokens/issue";
  const std::string body = hex_encode(blinded->blinded_message);
  request.body.assign(body.begin(), body.end());
  auto response = relay.http->send(request);
  if (!response) return fail(Error::relay("issuance failed: " + response.error().text));
  if (!status_success(response->status))
    return fail(Error::relay("issuance refused: HTTP " + status_text(response->status)));
  if (response->body_error) return fail(Error::relay("bad response: " + *response->body_error));
  // A success status with text that is not hex still fails.
  const auto blind_signature = decode_text_answer(response->body);
  if (!blind_signature) return fail(Error::relay("bad signature encoding"));

  // Unblinds with the state kept from blinding and must verify under the issuer key, so a wrong
  // signature never becomes a token.
  auto signature = blind_rsa::finalize(relay.issuer_key, prepared, *blind_signature, *blinded);
  if (!signature) return fail(Error::relay("token did not verify: " + signature.error().message));

  const std::string middle = token_part_hex(randomizer).value_or("");
  return format_token(hex_encode(message), middle, hex_encode(*signature));
}

}  // namespace lumafen
