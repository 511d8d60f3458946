#pragma once
// AES-128-GCM and ChaCha20-Poly1305 with 16-byte tags appended to the
// ciphertext, on OpenSSL. The enum values are the HPKE AEAD identifiers.
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "crypto/crypto_error.h"

namespace lumafen {

enum class AeadAlg : std::uint16_t { Aes128Gcm = 0x0001, ChaCha20Poly1305 = 0x0003 };

inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kAeadNonceSize = 12;

std::size_t aead_key_size(AeadAlg alg);
inline constexpr std::size_t aead_nonce_size(AeadAlg) { return kAeadNonceSize; }

CryptoResult<Bytes> aead_seal(AeadAlg alg, BytesView key, BytesView nonce, BytesView aad, BytesView plaintext);
// Fails without output when the tag does not verify.
CryptoResult<Bytes> aead_open(AeadAlg alg, BytesView key, BytesView nonce, BytesView aad, BytesView ciphertext);

}  // namespace lumafen
