/*
 * Writes and reads a commit as its proposal vector followed by the optional update path, always in
 * that order.
 */
#include "mls/wire/commit.h"

namespace lumafen::mls {

Status decode(Reader& r, Commit& out) {
  LF_MLS_TRY(decode_vector(r, out.proposals));
  return decode(r, out.path);
}

Status encode(Writer& w, const Commit& v) {
  LF_MLS_TRY(encode_vector(w, v.proposals));
  return encode(w, v.path);
}

}  // namespace lumafen::mls
