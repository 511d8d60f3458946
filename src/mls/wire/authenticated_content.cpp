/*
 * Wire encoding of FramedContentAuthData and AuthenticatedContent, plus the byte strings that
 * signatures and membership tags are computed over. The auth data carries no tag of its own: its
 * confirmation tag is present only for commit content. Decoding therefore needs the content type,
 * which AuthenticatedContent takes from the content it decoded just before.
 */
#include "mls/wire/authenticated_content.h"

namespace lumafen::mls {

Status decode(Reader& r, ContentType type, FramedContentAuthData& out) {
  // Reset first, so decoding non-commit content leaves no stale confirmation_tag behind.
  out = FramedContentAuthData{};
  LF_MLS_TRY(decode_opaque(r, out.signature));
  if (type == ContentType::commit) return decode_opaque(r, out.confirmation_tag);
  return ok();
}

Status encode(Writer& w, ContentType type, const FramedContentAuthData& v) {
  LF_MLS_TRY(encode_opaque(w, v.signature));
  if (type == ContentType::commit) return encode_opaque(w, v.confirmation_tag);
  return ok();
}

Status decode(Reader& r, AuthenticatedContent& out) {
  LF_MLS_TRY(decode(r, out.wire_format));
  LF_MLS_TRY(decode(r, out.content));
  // Must follow the content decode, which supplies the content type.
  return decode(r, out.content.content_type(), out.auth);
}

Status encode(Writer& w, const AuthenticatedContent& v) {
  LF_MLS_TRY(encode(w, v.wire_format));
  LF_MLS_TRY(encode(w, v.content));
  return encode(w, v.content.content_type(), v.auth);
}

// Writes the protocol version, the wire format and the content, then the context for member and
// new_member_commit senders. A context passed for any other sender type is not written.
Result<Bytes> framed_content_tbs(WireFormat wire_format, const FramedContent& content, const GroupContext* context) {
  Writer w;
  LF_MLS_TRY(encode(w, ProtocolVersion::mls10));
  LF_MLS_TRY(encode(w, wire_format));
  LF_MLS_TRY(encode(w, content));
  const SenderType st = content.sender.sender_type;
  if (st == SenderType::member || st == SenderType::new_member_commit) {
    if (context == nullptr) return fail(Errc::invalid, "group context needed to sign for this sender");
    LF_MLS_TRY(encode(w, *context));
  }
  return w.take();
}

Result<Bytes> authenticated_content_tbm(BytesView content_tbs, ContentType type, const FramedContentAuthData& auth) {
  Writer w;
  // The TBS bytes are appended raw, without a length prefix, followed by the auth data.
  w.bytes(content_tbs);
  LF_MLS_TRY(encode(w, type, auth));
  return w.take();
}

}  // namespace lumafen::mls
