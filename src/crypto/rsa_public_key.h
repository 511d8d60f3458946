#pragma once
// The token issuer's RSA public key and its strict DER import.
#include <cstddef>

#include "common/bytes.h"
#include "crypto/crypto_error.h"

namespace lumafen {

// The largest issuer key, in DER bytes, that is looked at at all.
inline constexpr std::size_t MAX_ISSUER_KEY_DER = 800;

inline constexpr std::size_t kRsaMinModulusBytes = 256;
inline constexpr std::size_t kRsaMaxModulusBytes = 512;

struct RsaPublicKey {
  Bytes modulus;   // big-endian, no leading zero byte
  Bytes exponent;  // big-endian, no leading zero byte
  // k: the modulus's bit length rounded up to whole bytes.
  std::size_t modulus_bytes() const { return modulus.size(); }
};

// Imports an issuer key: a SubjectPublicKeyInfo whose algorithm is
// rsaEncryption with NULL parameters or id-RSASSA-PSS with absent parameters,
// else the same bytes as a bare PKCS#1 RSAPublicKey. Strict DER, nothing left
// over at any level. The key must have an odd modulus of 256 to 512 bytes and
// the exponent 3 or 65537. Every refusal carries the text "bad issuance key".
CryptoResult<RsaPublicKey> parse_issuer_key_der(BytesView der);

}  // namespace lumafen
