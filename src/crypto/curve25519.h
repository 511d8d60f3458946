#pragma once
// X25519 on libsodium, Ed25519 signing on OpenSSL and verification on libsodium.
#include <cstddef>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/crypto_error.h"

namespace lumafen {

inline constexpr std::size_t kX25519KeySize = 32;
inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

CryptoResult<Bytes> x25519_public_key(BytesView private_key);
// The raw X25519 function: an all-zero result is returned as it is; callers
// that must refuse it (DHKEM) check for it themselves.
CryptoResult<SecretBytes> x25519(BytesView private_key, BytesView peer_public_key);

CryptoResult<Bytes> ed25519_public_key(BytesView seed);
CryptoResult<Bytes> ed25519_sign(BytesView seed, BytesView message);
bool ed25519_verify(BytesView public_key, BytesView message, BytesView signature);

}  // namespace lumafen
