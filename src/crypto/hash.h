#pragma once
// One-shot SHA-2 digests, HMAC and HKDF on OpenSSL.
#include <cstddef>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/crypto_error.h"

namespace lumafen {

enum class HashAlg { Sha256, Sha384, Sha512 };

std::size_t hash_size(HashAlg alg);
Bytes digest(HashAlg alg, BytesView data);
inline Bytes sha256(BytesView data) { return digest(HashAlg::Sha256, data); }
inline Bytes sha384(BytesView data) { return digest(HashAlg::Sha384, data); }

Bytes hmac(HashAlg alg, BytesView key, BytesView data);

// RFC 5869. Expand fails when length exceeds 255 * hash size.
SecretBytes hkdf_extract(HashAlg alg, BytesView salt, BytesView ikm);
CryptoResult<SecretBytes> hkdf_expand(HashAlg alg, BytesView prk, BytesView info, std::size_t length);

}  // namespace lumafen
