#pragma once
// X-Wing KEM (draft-connolly-cfrg-xwing-kem-10): ML-KEM-768 + X25519 with the
// SHA3-256 combiner. Private keys are 32-byte seeds.
#include <cstddef>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/crypto_error.h"
#include "crypto/random.h"

namespace lumafen::xwing {

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kPublicKeySize = 1216;
inline constexpr std::size_t kCiphertextSize = 1120;
inline constexpr std::size_t kSharedSecretSize = 32;
inline constexpr std::size_t kEncapsSeedSize = 64;

// GenerateKeyPairDerand: the public key of a 32-byte seed.
CryptoResult<Bytes> public_key_from_seed(BytesView seed);

struct Encapsulation {
  SecretBytes shared_secret;
  Bytes ciphertext;
};
CryptoResult<Encapsulation> encapsulate(BytesView public_key, RandomSource& rng);
CryptoResult<Encapsulation> encapsulate_derand(BytesView public_key, BytesView eseed);
CryptoResult<SecretBytes> decapsulate(BytesView seed, BytesView ciphertext);

// DeriveKeyPair for HPKE: the seed SHAKE256(ikm, 32 bytes); its public key
// is public_key_from_seed(seed).
SecretBytes derive_seed(BytesView ikm);

}  // namespace lumafen::xwing
