/*
 * Encodes and decodes Capabilities as five length-prefixed vectors in a fixed order: versions,
 * suites, extensions, proposals, credentials. Decode and encode must keep that same order.
 */
#include "mls/wire/capabilities.h"

namespace lumafen::mls {

Status decode(Reader& r, Capabilities& out) {
  LF_MLS_TRY(decode_vector(r, out.versions));
  LF_MLS_TRY(decode_vector(r, out.cipher_suites));
  LF_MLS_TRY(decode_vector(r, out.extensions));
  LF_MLS_TRY(decode_vector(r, out.proposals));
  return decode_vector(r, out.credentials);
}

Status encode(Writer& w, const Capabilities& v) {
  LF_MLS_TRY(encode_vector(w, v.versions));
  LF_MLS_TRY(encode_vector(w, v.cipher_suites));
  LF_MLS_TRY(encode_vector(w, v.extensions));
  LF_MLS_TRY(encode_vector(w, v.proposals));
  return encode_vector(w, v.credentials);
}

}  // namespace lumafen::mls
