/*
 * Reads and writes credentials, choosing the body by the type read first: basic carries one opaque
 * identity, x509 a vector of opaque certificates.
 */
#include "mls/wire/credential.h"

namespace lumafen::mls {

Status decode(Reader& r, Certificate& out) { return decode_opaque(r, out.cert_data); }
Status encode(Writer& w, const Certificate& v) { return encode_opaque(w, v.cert_data); }

Status decode(Reader& r, Credential& out) {
  // Resetting first leaves the field of the other credential type empty, so a decoded value
  // compares and re-encodes only by what it carried.
  out = Credential{};
  LF_MLS_TRY(decode(r, out.credential_type));
  switch (out.credential_type) {
    case CredentialType::basic:
      return decode_opaque(r, out.identity);
    case CredentialType::x509:
      return decode_vector(r, out.certificates);
  }
  // The body of an unknown type has no length prefix, so it cannot be skipped and the rest of the
  // input cannot be read.
  return fail(Errc::unknown_value,
              "credential type " + std::to_string(static_cast<unsigned>(out.credential_type)));
}

Status encode(Writer& w, const Credential& v) {
  // The type is written only inside a known case, so an unknown type fails before anything reaches
  // the writer.
  switch (v.credential_type) {
    case CredentialType::basic:
      LF_MLS_TRY(encode(w, v.credential_type));
      return encode_opaque(w, v.identity);
    case CredentialType::x509:
      LF_MLS_TRY(encode(w, v.credential_type));
      return encode_vector(w, v.certificates);
  }
  return fail(Errc::unknown_value,
              "credential type " + std::to_string(static_cast<unsigned>(v.credential_type)));
}

}  // namespace lumafen::mls
