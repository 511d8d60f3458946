/*
 * Reads and writes a group info. The signed part is everything but the trailing signature, and
 * encode and group_info_tbs share it through encode_unsigned.
 */
#include "mls/wire/group_info.h"

namespace lumafen::mls {

namespace {

// One routine for both the message and the signed bytes keeps the signature covering exactly the
// fields that are sent before it.
Status encode_unsigned(Writer& w, const GroupInfo& v) {
  LF_MLS_TRY(encode(w, v.group_context));
  LF_MLS_TRY(encode_vector(w, v.extensions));
  LF_MLS_TRY(encode_opaque(w, v.confirmation_tag));
  return encode(w, v.signer);
}

}  // namespace

Status decode(Reader& r, GroupInfo& out) {
  LF_MLS_TRY(decode(r, out.group_context));
  LF_MLS_TRY(decode_vector(r, out.extensions));
  LF_MLS_TRY(decode_opaque(r, out.confirmation_tag));
  LF_MLS_TRY(decode(r, out.signer));
  return decode_opaque(r, out.signature);
}

Status encode(Writer& w, const GroupInfo& v) {
  LF_MLS_TRY(encode_unsigned(w, v));
  return encode_opaque(w, v.signature);
}

// Returns the wire encoding without the signature, ready to be signed or verified.
Result<Bytes> group_info_tbs(const GroupInfo& info) {
  Writer w;
  LF_MLS_TRY(encode_unsigned(w, info));
  return w.take();
}

}  // namespace lumafen::mls
