/*
 * Reads and writes the secrets a Welcome seals: the joiner secret, an optional path secret and the
 * PSK list, in that order.
 */
#include "mls/wire/group_secrets.h"

namespace lumafen::mls {

Status decode(Reader& r, PathSecret& out) { return decode_opaque(r, out.path_secret); }
Status encode(Writer& w, const PathSecret& v) { return encode_opaque(w, v.path_secret); }

Status decode(Reader& r, GroupSecrets& out) {
  LF_MLS_TRY(decode_opaque(r, out.joiner_secret));
  // A presence octet of 0 or 1 comes first, and the path secret follows only when it is 1.
  LF_MLS_TRY(decode(r, out.path_secret));
  return decode_vector(r, out.psks);
}

Status encode(Writer& w, const GroupSecrets& v) {
  LF_MLS_TRY(encode_opaque(w, v.joiner_secret));
  LF_MLS_TRY(encode(w, v.path_secret));
  return encode_vector(w, v.psks);
}

}  // namespace lumafen::mls
