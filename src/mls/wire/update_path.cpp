/*
 * Codes an UpdatePath as the new leaf node, then a vector of path nodes, each an encryption key
 * and a vector of HPKE ciphertexts; decode and encode keep the same field order.
 */
#include "mls/wire/update_path.h"

namespace lumafen::mls {

Status decode(Reader& r, UpdatePathNode& out) {
  LF_MLS_TRY(decode_opaque(r, out.encryption_key));
  return decode_vector(r, out.encrypted_path_secret);
}

Status encode(Writer& w, const UpdatePathNode& v) {
  LF_MLS_TRY(encode_opaque(w, v.encryption_key));
  return encode_vector(w, v.encrypted_path_secret);
}

Status decode(Reader& r, UpdatePath& out) {
  LF_MLS_TRY(decode(r, out.leaf_node));
  return decode_vector(r, out.nodes);
}

Status encode(Writer& w, const UpdatePath& v) {
  LF_MLS_TRY(encode(w, v.leaf_node));
  return encode_vector(w, v.nodes);
}

}  // namespace lumafen::mls
