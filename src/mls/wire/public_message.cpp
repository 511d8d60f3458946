/*
 * Codes a PublicMessage as framed content, then auth data shaped by its content type, then a
 * membership tag for member senders only.
 */
#include "mls/wire/public_message.h"

namespace lumafen::mls {

Status decode(Reader& r, PublicMessage& out) {
  LF_MLS_TRY(decode(r, out.content));
  LF_MLS_TRY(decode(r, out.content.content_type(), out.auth));
  // Cleared so a non-member decode keeps no stale tag.
  out.membership_tag.clear();
  if (out.content.sender.sender_type == SenderType::member) return decode_opaque(r, out.membership_tag);
  return ok();
}

Status encode(Writer& w, const PublicMessage& v) {
  LF_MLS_TRY(encode(w, v.content));
  LF_MLS_TRY(encode(w, v.content.content_type(), v.auth));
  if (v.content.sender.sender_type == SenderType::member) return encode_opaque(w, v.membership_tag);
  return ok();
}

}  // namespace lumafen::mls
