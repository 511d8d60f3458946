/*
 * Reads and writes a PreSharedKeyId. The psktype byte selects which fields follow, and the nonce
 * closes both forms. Decode and encode walk the same switch, so fields of the unchosen form never
 * reach the wire.
 */
#include "mls/wire/pre_shared_key_id.h"

namespace lumafen::mls {

Status decode(Reader& r, PreSharedKeyId& out) {
  // Reset so fields of the other form, left from an earlier use of out, read as defaults after
  // decode.
  out = PreSharedKeyId{};
  LF_MLS_TRY(decode(r, out.psktype));
  switch (out.psktype) {
    case PskType::external:
      LF_MLS_TRY(decode_opaque(r, out.psk_id));
      break;
    case PskType::resumption:
      LF_MLS_TRY(decode(r, out.usage));
      LF_MLS_TRY(decode_opaque(r, out.psk_group_id));
      LF_MLS_TRY(decode(r, out.psk_epoch));
      break;
    default:
      return fail(Errc::unknown_value, "psk type " + std::to_string(static_cast<unsigned>(out.psktype)));
  }
  return decode_opaque(r, out.psk_nonce);
}

Status encode(Writer& w, const PreSharedKeyId& v) {
  LF_MLS_TRY(encode(w, v.psktype));
  switch (v.psktype) {
    case PskType::external:
      LF_MLS_TRY(encode_opaque(w, v.psk_id));
      break;
    case PskType::resumption:
      LF_MLS_TRY(encode(w, v.usage));
      LF_MLS_TRY(encode_opaque(w, v.psk_group_id));
      LF_MLS_TRY(encode(w, v.psk_epoch));
      break;
    default:
      return fail(Errc::unknown_value, "psk type " + std::to_string(static_cast<unsigned>(v.psktype)));
  }
  return encode_opaque(w, v.psk_nonce);
}

}  // namespace lumafen::mls
