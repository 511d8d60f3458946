/*
 * Parses and builds a private message's plaintext. The content comes first, then auth data shaped
 * by the content type, then zero padding that runs to the end of the plaintext.
 */
#include "mls/wire/private_message_content.h"

namespace lumafen::mls {

Result<PrivateMessageContent> decode_private_message_content(BytesView plaintext, ContentType type) {
  const DecodeScope scope(plaintext.size());
  Reader r(plaintext);
  PrivateMessageContent out;
  LF_MLS_TRY(decode_content(r, type, out.content));
  LF_MLS_TRY(decode(r, type, out.auth));
  if (!all_zero_ct(r.rest())) return fail(Errc::malformed, "non-zero padding");
  // Recorded so encode writes back the same number of zeros.
  out.padding_length = r.remaining();
  return out;
}

Status encode(Writer& w, const PrivateMessageContent& v) {
  LF_MLS_TRY(encode_content(w, v.content));
  LF_MLS_TRY(encode(w, content_type_of(v.content), v.auth));
  w.zeros(v.padding_length);
  return ok();
}

}  // namespace lumafen::mls
