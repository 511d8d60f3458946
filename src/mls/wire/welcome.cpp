/*
 * Codes a Welcome as the cipher suite, then the list of per-member encrypted group secrets, then
 * the encrypted GroupInfo as opaque bytes. Each EncryptedGroupSecrets is the member's reference
 * followed by its HPKE ciphertext.
 */
#include "mls/wire/welcome.h"

namespace lumafen::mls {

Status decode(Reader& r, EncryptedGroupSecrets& out) {
  LF_MLS_TRY(decode_opaque(r, out.new_member));
  return decode(r, out.encrypted_group_secrets);
}

Status encode(Writer& w, const EncryptedGroupSecrets& v) {
  LF_MLS_TRY(encode_opaque(w, v.new_member));
  return encode(w, v.encrypted_group_secrets);
}

Status decode(Reader& r, Welcome& out) {
  LF_MLS_TRY(decode(r, out.cipher_suite));
  LF_MLS_TRY(decode_vector(r, out.secrets));
  return decode_opaque(r, out.encrypted_group_info);
}

Status encode(Writer& w, const Welcome& v) {
  LF_MLS_TRY(encode(w, v.cipher_suite));
  LF_MLS_TRY(encode_vector(w, v.secrets));
  return encode_opaque(w, v.encrypted_group_info);
}

}  // namespace lumafen::mls
