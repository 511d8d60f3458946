/*
 * Reads and writes the group context field by field, in the same order both ways, ending with the
 * extension list.
 */
#include "mls/wire/group_context.h"

namespace lumafen::mls {

Status decode(Reader& r, GroupContext& out) {
  LF_MLS_TRY(decode(r, out.version));
  LF_MLS_TRY(decode(r, out.cipher_suite));
  LF_MLS_TRY(decode_opaque(r, out.group_id));
  LF_MLS_TRY(decode(r, out.epoch));
  LF_MLS_TRY(decode_opaque(r, out.tree_hash));
  LF_MLS_TRY(decode_opaque(r, out.confirmed_transcript_hash));
  // The extensions come last and are read as a vector of whole Extension items. Their data is not
  // parsed here.
  return decode_vector(r, out.extensions);
}

Status encode(Writer& w, const GroupContext& v) {
  LF_MLS_TRY(encode(w, v.version));
  LF_MLS_TRY(encode(w, v.cipher_suite));
  LF_MLS_TRY(encode_opaque(w, v.group_id));
  LF_MLS_TRY(encode(w, v.epoch));
  LF_MLS_TRY(encode_opaque(w, v.tree_hash));
  LF_MLS_TRY(encode_opaque(w, v.confirmed_transcript_hash));
  return encode_vector(w, v.extensions);
}

}  // namespace lumafen::mls
