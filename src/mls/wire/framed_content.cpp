/*
 * Reads and writes framed content. The content type goes on the wire just before the body, but it
 * is not stored. Decoding reads it and picks the variant alternative through decode_content.
 * Encoding derives it from the alternative held through content_type().
 */
#include "mls/wire/framed_content.h"

#include <string>

namespace lumafen::mls {

// The type comes from the caller, not from this reader, so the same selection serves any structure
// that carries the type elsewhere.
Status decode_content(Reader& r, ContentType type, Content& out) {
  switch (type) {
    case ContentType::application: {
      ApplicationData app;
      LF_MLS_TRY(decode_opaque(r, app.data));
      out = std::move(app);
      return ok();
    }
    case ContentType::proposal: {
      Proposal p;
      LF_MLS_TRY(decode(r, p));
      out = std::move(p);
      return ok();
    }
    case ContentType::commit: {
      Commit c;
      LF_MLS_TRY(decode(r, c));
      out = std::move(c);
      return ok();
    }
  }
  // Reached only when no case returned, that is for a type outside 1..3. The body is then left
  // unread and out is unchanged.
  return fail(Errc::unknown_value, "content type " + std::to_string(static_cast<unsigned>(type)));
}

Status encode_content(Writer& w, const Content& v) {
  // Alternatives are tried in variant order. Neither branch writes the content type, which the
  // caller must already have written.
  if (const auto* app = std::get_if<ApplicationData>(&v)) return encode_opaque(w, app->data);
  if (const auto* p = std::get_if<Proposal>(&v)) return encode(w, *p);
  // Commit is the only alternative left once the first two did not match.
  return encode(w, std::get<Commit>(v));
}

Status decode(Reader& r, FramedContent& out) {
  LF_MLS_TRY(decode_opaque(r, out.group_id));
  LF_MLS_TRY(decode(r, out.epoch));
  LF_MLS_TRY(decode(r, out.sender));
  LF_MLS_TRY(decode_opaque(r, out.authenticated_data));
  // The type read here is used only to pick the alternative. On encode it is rebuilt from the
  // variant index, so the two always agree.
  ContentType type{};
  LF_MLS_TRY(decode(r, type));
  return decode_content(r, type, out.content);
}

Status encode(Writer& w, const FramedContent& v) {
  LF_MLS_TRY(encode_opaque(w, v.group_id));
  LF_MLS_TRY(encode(w, v.epoch));
  LF_MLS_TRY(encode(w, v.sender));
  LF_MLS_TRY(encode_opaque(w, v.authenticated_data));
  LF_MLS_TRY(encode(w, v.content_type()));
  return encode_content(w, v.content);
}

}  // namespace lumafen::mls
