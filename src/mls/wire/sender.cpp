/*
 * Codes a Sender as a type byte, followed by a 32-bit index for member and external senders only.
 */
#include "mls/wire/sender.h"

#include <string>

namespace lumafen::mls {

namespace {
Status unknown(SenderType t) {
  return fail(Errc::unknown_value, "sender type " + std::to_string(static_cast<unsigned>(t)));
}
}  // namespace

Status decode(Reader& r, Sender& out) {
  // Reset so index reads 0 for new-member senders rather than a previous value.
  out = Sender{};
  LF_MLS_TRY(decode(r, out.sender_type));
  switch (out.sender_type) {
    case SenderType::member:
    case SenderType::external:
      return decode(r, out.index);
    case SenderType::new_member_proposal:
    case SenderType::new_member_commit:
      return ok();
  }
  return unknown(out.sender_type);
}

Status encode(Writer& w, const Sender& v) {
  // The switch vets the type before writing, so an unknown type writes nothing; for new-member
  // senders the index field is ignored.
  switch (v.sender_type) {
    case SenderType::member:
    case SenderType::external:
      LF_MLS_TRY(encode(w, v.sender_type));
      return encode(w, v.index);
    case SenderType::new_member_proposal:
    case SenderType::new_member_commit:
      return encode(w, v.sender_type);
  }
  return unknown(v.sender_type);
}

}  // namespace lumafen::mls
