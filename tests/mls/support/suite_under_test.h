#pragma once
// The cipher suites the engine's known-answer tests run against. Until the
// HPKE-backed suites are in the build this stands in for suites 1 and 3 with
// their hash, KDF and signature; its AEAD and HPKE calls fail.
#include <memory>

#include "crypto/cipher_suite.h"
#include "crypto/curve25519.h"
#include "crypto/hash.h"

namespace lumafen::mls::testing {

class StandInSuite final : public CipherSuite {
 public:
  explicit StandInSuite(std::uint16_t id) : id_(id) {}
  std::uint16_t id() const override { return id_; }
  std::size_t hash_length() const override { return 32; }
  Bytes hash(BytesView data) const override { return sha256(data); }
  Bytes mac(BytesView key, BytesView data) const override { return hmac(HashAlg::Sha256, key, data); }
  std::size_t kdf_length() const override { return 32; }
  SecretBytes kdf_extract(BytesView salt, BytesView ikm) const override {
    return hkdf_extract(HashAlg::Sha256, salt, ikm);
  }
  CryptoResult<SecretBytes> kdf_expand(BytesView prk, BytesView info, std::size_t length) const override {
    return hkdf_expand(HashAlg::Sha256, prk, info, length);
  }
  std::size_t aead_key_length() const override { return id_ == 1 ? 16 : 32; }
  std::size_t aead_nonce_length() const override { return 12; }
  CryptoResult<Bytes> aead_seal(BytesView, BytesView, BytesView, BytesView) const override { return none(); }
  CryptoResult<Bytes> aead_open(BytesView, BytesView, BytesView, BytesView) const override { return none(); }
  CryptoResult<HpkeKeyPair> hpke_derive_key_pair(BytesView) const override { return none(); }
  CryptoResult<HpkeKeyPair> hpke_generate_key_pair(RandomSource&) const override { return none(); }
  CryptoResult<HpkeSealed> hpke_seal(BytesView, BytesView, BytesView, BytesView, RandomSource&) const override {
    return none();
  }
  CryptoResult<Bytes> hpke_open(BytesView, BytesView, BytesView, BytesView, BytesView) const override {
    return none();
  }
  CryptoResult<SignatureKeyPair> signature_key_from_seed(BytesView seed) const override {
    auto pub = ed25519_public_key(seed);
    if (!pub) return std::unexpected(pub.error());
    return SignatureKeyPair{SecretBytes(seed), std::move(*pub)};
  }
  CryptoResult<Bytes> sign(BytesView private_key, BytesView message) const override {
    return ed25519_sign(private_key, message);
  }
  bool verify(BytesView public_key, BytesView message, BytesView signature) const override {
    return ed25519_verify(public_key, message, signature);
  }

 private:
  static std::unexpected<CryptoError> none() { return crypto_fail("not in the stand-in suite"); }
  std::uint16_t id_;
};

// Whether the suite can run HPKE (the stand-in cannot).
inline constexpr bool suite_has_hpke = false;

inline const CipherSuite* suite_under_test(std::uint16_t id) {
  static const StandInSuite one(1), three(3);
  if (id == 1) return &one;
  if (id == 3) return &three;
  return nullptr;
}

}  // namespace lumafen::mls::testing
