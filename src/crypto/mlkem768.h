#pragma once
// ML-KEM-768 (FIPS 203): deterministic internal key generation and
// encapsulation, checked encapsulation keys, decapsulation with implicit
// rejection. Secret-dependent work runs in constant time.
#include <cstddef>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/crypto_error.h"
#include "crypto/random.h"

namespace lumafen::mlkem768 {

inline constexpr std::size_t kSeedSize = 32;  // each of d, z and m
inline constexpr std::size_t kEncapsulationKeySize = 1184;
inline constexpr std::size_t kDecapsulationKeySize = 2400;
inline constexpr std::size_t kCiphertextSize = 1088;
inline constexpr std::size_t kSharedSecretSize = 32;

struct KeyPair {
  Bytes encapsulation_key;
  SecretBytes decapsulation_key;
};

struct Encapsulation {
  SecretBytes shared_secret;
  Bytes ciphertext;
};

CryptoResult<KeyPair> key_gen_internal(BytesView d, BytesView z);
CryptoResult<KeyPair> key_gen(RandomSource& rng);

// Length and modulus check: every encoded coefficient below q.
bool encapsulation_key_valid(BytesView ek);
// Length check and that the embedded hash matches the embedded encapsulation key.
bool decapsulation_key_valid(BytesView dk);

// Both refuse an encapsulation key that fails the check above.
CryptoResult<Encapsulation> encaps_internal(BytesView ek, BytesView m);
CryptoResult<Encapsulation> encaps(BytesView ek, RandomSource& rng);

// Refuses a malformed key or ciphertext length and a key failing the check
// above; a wrong ciphertext of the right length gives the rejection key.
CryptoResult<SecretBytes> decaps(BytesView dk, BytesView c);
// Decapsulation with the key pair of seeds (d, z), without serialising dk.
CryptoResult<SecretBytes> decaps_from_seed(BytesView d, BytesView z, BytesView c);

}  // namespace lumafen::mlkem768
