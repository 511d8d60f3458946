/*
 * Reads and writes the outer message: a protocol version, a wire format, then the body that the
 * format selects. Only mls10 is accepted on decode and written on encode. The body is stored as
 * the variant alternative of the selected type.
 */
#include "mls/wire/mls_message.h"

#include <string>

namespace lumafen::mls {

namespace {

// Decodes into a local of the chosen type and assigns it to out.body only on success. A failed
// decode therefore leaves the previous body in place.
template <class T>
Status decode_as(Reader& r, MlsMessage& out) {
  T body;
  LF_MLS_TRY(decode(r, body));
  out.body = std::move(body);
  return ok();
}

}  // namespace

Status decode(Reader& r, MlsMessage& out) {
  ProtocolVersion version{};
  LF_MLS_TRY(decode(r, version));
  // Any other version fails before the wire format is read.
  if (version != ProtocolVersion::mls10)
    return fail(Errc::unknown_value, "protocol version " + std::to_string(static_cast<unsigned>(version)));
  WireFormat format{};
  LF_MLS_TRY(decode(r, format));
  // Each known format decodes its own body type. An unknown format cannot be skipped, because the
  // body has no length.
  switch (format) {
    case WireFormat::mls_public_message:
      return decode_as<PublicMessage>(r, out);
    case WireFormat::mls_private_message:
      return decode_as<PrivateMessage>(r, out);
    case WireFormat::mls_welcome:
      return decode_as<Welcome>(r, out);
    case WireFormat::mls_group_info:
      return decode_as<GroupInfo>(r, out);
    case WireFormat::mls_key_package:
      return decode_as<KeyPackage>(r, out);
  }
  return fail(Errc::unknown_value, "wire format " + std::to_string(static_cast<unsigned>(format)));
}

Status encode(Writer& w, const MlsMessage& v) {
  // The version is always written as mls10. No version field of the message is consulted.
  LF_MLS_TRY(encode(w, ProtocolVersion::mls10));
  LF_MLS_TRY(encode(w, v.wire_format()));
  // The body's alternative picks its own encode overload. wire_format() supplies the format
  // written just before it.
  return std::visit([&w](const auto& body) { return encode(w, body); }, v.body);
}

}  // namespace lumafen::mls
