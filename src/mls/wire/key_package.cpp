/*
 * Reads and writes key packages. Every field but the trailing signature goes through
 * encode_unsigned, which both encode and key_package_tbs use.
 */
#include "mls/wire/key_package.h"

namespace lumafen::mls {

namespace {

// Sharing this routine keeps the signed bytes identical to the start of the message's encoding.
Status encode_unsigned(Writer& w, const KeyPackage& v) {
  LF_MLS_TRY(encode(w, v.version));
  LF_MLS_TRY(encode(w, v.cipher_suite));
  LF_MLS_TRY(encode_opaque(w, v.init_key));
  LF_MLS_TRY(encode(w, v.leaf_node));
  return encode_vector(w, v.extensions);
}

}  // namespace

Status decode(Reader& r, KeyPackage& out) {
  LF_MLS_TRY(decode(r, out.version));
  LF_MLS_TRY(decode(r, out.cipher_suite));
  LF_MLS_TRY(decode_opaque(r, out.init_key));
  LF_MLS_TRY(decode(r, out.leaf_node));
  LF_MLS_TRY(decode_vector(r, out.extensions));
  return decode_opaque(r, out.signature);
}

Status encode(Writer& w, const KeyPackage& v) {
  LF_MLS_TRY(encode_unsigned(w, v));
  return encode_opaque(w, v.signature);
}

// Gives the bytes the signature covers: the key package's encoding minus the signature.
Result<Bytes> key_package_tbs(const KeyPackage& kp) {
  Writer w;
  LF_MLS_TRY(encode_unsigned(w, kp));
  return w.take();
}

}  // namespace lumafen::mls
