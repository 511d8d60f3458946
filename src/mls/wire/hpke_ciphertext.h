#pragma once
// An HPKE-sealed value: the KEM output and the AEAD ciphertext.
#include "common/bytes.h"
#include "mls/wire/codec.h"

namespace lumafen::mls {

struct HpkeCiphertext {
  Bytes kem_output;
  Bytes ciphertext;
  bool operator==(const HpkeCiphertext&) const = default;
};

inline Status decode(Reader& r, HpkeCiphertext& out) {
  LF_MLS_TRY(decode_opaque(r, out.kem_output));
  return decode_opaque(r, out.ciphertext);
}

inline Status encode(Writer& w, const HpkeCiphertext& v) {
  LF_MLS_TRY(encode_opaque(w, v.kem_output));
  return encode_opaque(w, v.ciphertext);
}

}  // namespace lumafen::mls
