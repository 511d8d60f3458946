/*
 * Reads and writes extensions as a type plus opaque data, and the bodies of the known extension
 * types that extension_body() and make_extension() convert to and from that data.
 */
#include "mls/wire/extension.h"

namespace lumafen::mls {

Status decode(Reader& r, Extension& out) {
  LF_MLS_TRY(decode(r, out.extension_type));
  // The data is kept whole as bytes whatever the type, which lets an unknown extension re-encode
  // unchanged.
  return decode_opaque(r, out.extension_data);
}

Status encode(Writer& w, const Extension& v) {
  LF_MLS_TRY(encode(w, v.extension_type));
  return encode_opaque(w, v.extension_data);
}

// A linear scan; when a list holds the same type twice, only the earlier one is ever returned.
const Extension* find_extension(const ExtensionList& list, ExtensionType type) {
  for (const auto& e : list)
    if (e.extension_type == type) return &e;
  return nullptr;
}

Status decode(Reader& r, ApplicationId& out) { return decode_opaque(r, out.application_id); }
Status encode(Writer& w, const ApplicationId& v) { return encode_opaque(w, v.application_id); }

Status decode(Reader& r, RequiredCapabilities& out) {
  // The three vectors follow one another with no tag between them, so their order must match
  // encode exactly.
  LF_MLS_TRY(decode_vector(r, out.extension_types));
  LF_MLS_TRY(decode_vector(r, out.proposal_types));
  return decode_vector(r, out.credential_types);
}

Status encode(Writer& w, const RequiredCapabilities& v) {
  LF_MLS_TRY(encode_vector(w, v.extension_types));
  LF_MLS_TRY(encode_vector(w, v.proposal_types));
  return encode_vector(w, v.credential_types);
}

Status decode(Reader& r, ExternalPub& out) { return decode_opaque(r, out.external_pub); }
Status encode(Writer& w, const ExternalPub& v) { return encode_opaque(w, v.external_pub); }

Status decode(Reader& r, ExternalSender& out) {
  LF_MLS_TRY(decode_opaque(r, out.signature_key));
  // The credential decode fails with unknown_value on a credential type other than basic or x509,
  // which fails the whole sender.
  return decode(r, out.credential);
}

Status encode(Writer& w, const ExternalSender& v) {
  LF_MLS_TRY(encode_opaque(w, v.signature_key));
  return encode(w, v.credential);
}

// Each sender is one vector item, so the decode's memory budget covers the list.
Status decode(Reader& r, ExternalSenders& out) { return decode_vector(r, out.senders); }
Status encode(Writer& w, const ExternalSenders& v) { return encode_vector(w, v.senders); }

}  // namespace lumafen::mls
