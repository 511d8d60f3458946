/*
 * Serialises a PrivateMessage field by field and builds the two AAD strings that the sealing
 * binds. Both AAD builders use the same encoders as the message, so their bytes equal the
 * message's leading fields.
 */
#include "mls/wire/private_message.h"

#include <string>

namespace lumafen::mls {

namespace {
Status check_content_type(ContentType t) {
  switch (t) {
    case ContentType::application:
    case ContentType::proposal:
    case ContentType::commit:
      return ok();
  }
  return fail(Errc::unknown_value, "content type " + std::to_string(static_cast<unsigned>(t)));
}
}  // namespace

Status decode(Reader& r, PrivateMessage& out) {
  LF_MLS_TRY(decode_opaque(r, out.group_id));
  LF_MLS_TRY(decode(r, out.epoch));
  LF_MLS_TRY(decode(r, out.content_type));
  // Checked right after the byte is read, so an unknown type stops the decode before the three
  // opaque fields.
  LF_MLS_TRY(check_content_type(out.content_type));
  LF_MLS_TRY(decode_opaque(r, out.authenticated_data));
  LF_MLS_TRY(decode_opaque(r, out.encrypted_sender_data));
  return decode_opaque(r, out.ciphertext);
}

Status encode(Writer& w, const PrivateMessage& v) {
  // Checked before anything is written, so a failed encode adds nothing to w.
  LF_MLS_TRY(check_content_type(v.content_type));
  LF_MLS_TRY(encode_opaque(w, v.group_id));
  LF_MLS_TRY(encode(w, v.epoch));
  LF_MLS_TRY(encode(w, v.content_type));
  LF_MLS_TRY(encode_opaque(w, v.authenticated_data));
  LF_MLS_TRY(encode_opaque(w, v.encrypted_sender_data));
  return encode_opaque(w, v.ciphertext);
}

Result<Bytes> private_content_aad(const PrivateMessage& msg) {
  Writer w;
  LF_MLS_TRY(encode_opaque(w, msg.group_id));
  LF_MLS_TRY(encode(w, msg.epoch));
  LF_MLS_TRY(encode(w, msg.content_type));
  LF_MLS_TRY(encode_opaque(w, msg.authenticated_data));
  return w.take();
}

// The same prefix as private_content_aad, minus the authenticated data.
Result<Bytes> sender_data_aad(const PrivateMessage& msg) {
  Writer w;
  LF_MLS_TRY(encode_opaque(w, msg.group_id));
  LF_MLS_TRY(encode(w, msg.epoch));
  LF_MLS_TRY(encode(w, msg.content_type));
  return w.take();
}

}  // namespace lumafen::mls
