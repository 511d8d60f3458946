#pragma once
// HPKE (RFC 9180) in base mode with HKDF-SHA256: the KEM interface and its
// two KEMs, the labelled KDF, the key schedule and the encryption contexts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/aead.h"
#include "crypto/cipher_suite.h"
#include "crypto/crypto_error.h"
#include "crypto/random.h"

namespace lumafen::hpke {

inline constexpr std::uint16_t kKemX25519Sha256 = 0x0020;
inline constexpr std::uint16_t kKemXWing = 0x647A;
inline constexpr std::uint16_t kKdfHkdfSha256 = 0x0001;

// LabeledExtract / LabeledExpand over HKDF-SHA256, prefixed with "HPKE-v1"
// and the caller's suite_id.
SecretBytes labeled_extract(BytesView suite_id, BytesView salt, std::string_view label, BytesView ikm);
CryptoResult<SecretBytes> labeled_expand(BytesView suite_id, BytesView prk, std::string_view label, BytesView info,
                                         std::size_t length);

struct Encapsulation {
  SecretBytes shared_secret;
  Bytes enc;
};

class Kem {
 public:
  virtual ~Kem() = default;

  virtual std::uint16_t id() const = 0;
  virtual std::size_t secret_size() const = 0;       // Nsecret
  virtual std::size_t enc_size() const = 0;          // Nenc
  virtual std::size_t public_key_size() const = 0;   // Npk
  virtual std::size_t private_key_size() const = 0;  // Nsk
  // Bytes of randomness one encapsulation consumes (the input of encap_derand).
  virtual std::size_t encap_seed_size() const = 0;

  virtual CryptoResult<HpkeKeyPair> derive_key_pair(BytesView ikm) const = 0;
  virtual CryptoResult<HpkeKeyPair> generate_key_pair(RandomSource& rng) const = 0;
  virtual CryptoResult<Bytes> public_key(BytesView private_key) const = 0;

  // encap_derand takes the encapsulation's randomness: DHKEM derives the
  // ephemeral key pair from it, X-Wing uses it as its 64-byte seed.
  CryptoResult<Encapsulation> encap(BytesView public_key, RandomSource& rng) const;
  virtual CryptoResult<Encapsulation> encap_derand(BytesView public_key, BytesView seed) const = 0;
  virtual CryptoResult<SecretBytes> decap(BytesView enc, BytesView private_key) const = 0;
};

// DHKEM(X25519, HKDF-SHA256); refuses an all-zero Diffie-Hellman result.
const Kem& dhkem_x25519();
// X-Wing; private keys are 32-byte seeds, enc is the 1120-byte ciphertext.
const Kem& xwing_kem();

struct KeySchedule {
  Bytes key_schedule_context;
  SecretBytes secret;
  SecretBytes key;
  SecretBytes base_nonce;
  SecretBytes exporter_secret;
};

// What both directions share: the AEAD key, the nonce sequence and the exporter.
class Context {
 public:
  Context(AeadAlg aead, Bytes suite_id, KeySchedule&& schedule);

  std::uint64_t sequence() const { return seq_; }
  BytesView key() const { return key_.view(); }
  BytesView base_nonce() const { return base_nonce_.view(); }
  BytesView exporter_secret() const { return exporter_secret_.view(); }

  // Export: up to 255 * 32 bytes.
  CryptoResult<SecretBytes> export_secret(BytesView exporter_context, std::size_t length) const;

  // Lets tests reach the end of the sequence without 2^64 messages.
  void set_sequence_for_testing(std::uint64_t seq) { seq_ = seq; }

 protected:
  // The nonce of the current message, or an error once the sequence is spent.
  CryptoResult<Bytes> current_nonce() const;
  void advance() { ++seq_; }

  AeadAlg aead_;
  Bytes suite_id_;
  std::uint64_t seq_ = 0;
  SecretBytes key_;
  SecretBytes base_nonce_;
  SecretBytes exporter_secret_;
};

class SenderContext : public Context {
 public:
  using Context::Context;
  CryptoResult<Bytes> seal(BytesView aad, BytesView plaintext);
};

class RecipientContext : public Context {
 public:
  using Context::Context;
  CryptoResult<Bytes> open(BytesView aad, BytesView ciphertext);
};

struct SenderSetup {
  Bytes enc;
  SenderContext context;
};

// One KEM, HKDF-SHA256 and one AEAD, in base mode.
class Suite {
 public:
  Suite(const Kem& kem, AeadAlg aead) : kem_(kem), aead_(aead) {}

  const Kem& kem() const { return kem_; }
  AeadAlg aead() const { return aead_; }
  // "HPKE" || kem_id || kdf_id || aead_id.
  Bytes suite_id() const;

  CryptoResult<KeySchedule> key_schedule_base(BytesView shared_secret, BytesView info) const;

  CryptoResult<SenderSetup> setup_base_s(BytesView pk_r, BytesView info, RandomSource& rng) const;
  CryptoResult<SenderSetup> setup_base_s_derand(BytesView pk_r, BytesView info, BytesView encap_seed) const;
  CryptoResult<RecipientContext> setup_base_r(BytesView enc, BytesView sk_r, BytesView info) const;

  CryptoResult<HpkeSealed> seal_base(BytesView pk_r, BytesView info, BytesView aad, BytesView plaintext,
                                     RandomSource& rng) const;
  CryptoResult<Bytes> open_base(BytesView enc, BytesView sk_r, BytesView info, BytesView aad,
                                BytesView ciphertext) const;

 private:
  CryptoResult<SenderSetup> sender_from(CryptoResult<Encapsulation> encapsulated, BytesView info) const;

  const Kem& kem_;
  AeadAlg aead_;
};

}  // namespace lumafen::hpke
