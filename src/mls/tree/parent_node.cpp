/*
 * Encodes a parent node as its key and parent hash, each as opaque bytes, then its unmerged leaf
 * indices as a vector; decoding reads the same order.
 */
#include "mls/tree/parent_node.h"

namespace lumafen::mls {

Status decode(Reader& r, ParentNode& out) {
  LF_MLS_TRY(decode_opaque(r, out.encryption_key));
  LF_MLS_TRY(decode_opaque(r, out.parent_hash));
  return decode_vector(r, out.unmerged_leaves);
}

Status encode(Writer& w, const ParentNode& v) {
  LF_MLS_TRY(encode_opaque(w, v.encryption_key));
  LF_MLS_TRY(encode_opaque(w, v.parent_hash));
  return encode_vector(w, v.unmerged_leaves);
}

}  // namespace lumafen::mls
