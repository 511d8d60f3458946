#pragma once
// An MLS cipher suite: hash, MAC, KDF, AEAD, HPKE and signature, as the MLS
// engine needs them. Suites 0x0001, 0x0003 (checked against public vectors)
// and 0x004D (the one the program creates groups with).
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/crypto_error.h"
#include "crypto/random.h"

namespace lumafen {

struct HpkeKeyPair {
  SecretBytes private_key;
  Bytes public_key;
};

struct HpkeSealed {
  Bytes kem_output;
  Bytes ciphertext;
};

struct SignatureKeyPair {
  SecretBytes private_key;  // the 32-byte Ed25519 seed
  Bytes public_key;
};

class CipherSuite {
 public:
  virtual ~CipherSuite() = default;

  virtual std::uint16_t id() const = 0;

  // Hash (SHA-256 for every suite here) and HMAC over it.
  virtual std::size_t hash_length() const = 0;
  virtual Bytes hash(BytesView data) const = 0;
  virtual Bytes mac(BytesView key, BytesView data) const = 0;

  // HKDF.
  virtual std::size_t kdf_length() const = 0;  // Nh
  virtual SecretBytes kdf_extract(BytesView salt, BytesView ikm) const = 0;
  virtual CryptoResult<SecretBytes> kdf_expand(BytesView prk, BytesView info, std::size_t length) const = 0;

  // AEAD.
  virtual std::size_t aead_key_length() const = 0;    // Nk
  virtual std::size_t aead_nonce_length() const = 0;  // Nn
  virtual CryptoResult<Bytes> aead_seal(BytesView key, BytesView nonce, BytesView aad, BytesView plaintext) const = 0;
  virtual CryptoResult<Bytes> aead_open(BytesView key, BytesView nonce, BytesView aad, BytesView ciphertext) const = 0;

  // HPKE base mode with this suite's KEM, KDF and AEAD.
  virtual CryptoResult<HpkeKeyPair> hpke_derive_key_pair(BytesView ikm) const = 0;
  virtual CryptoResult<HpkeKeyPair> hpke_generate_key_pair(RandomSource& rng) const = 0;
  virtual CryptoResult<HpkeSealed> hpke_seal(BytesView public_key, BytesView info, BytesView aad,
                                             BytesView plaintext, RandomSource& rng) const = 0;
  virtual CryptoResult<Bytes> hpke_open(BytesView private_key, BytesView kem_output, BytesView info,
                                        BytesView aad, BytesView ciphertext) const = 0;

  // Ed25519.
  virtual CryptoResult<SignatureKeyPair> signature_key_from_seed(BytesView seed) const = 0;
  virtual CryptoResult<Bytes> sign(BytesView private_key, BytesView message) const = 0;
  virtual bool verify(BytesView public_key, BytesView message, BytesView signature) const = 0;
};

// nullptr for a suite this build does not have.
const CipherSuite* find_cipher_suite(std::uint16_t id);

}  // namespace lumafen
