/*
 * Implements CipherSuite once, as MlsSuite, with SHA-256, HMAC and HKDF fixed and the KEM and AEAD
 * taken from an hpke::Suite built in the constructor. find_cipher_suite hands out three static
 * instances by id. Every method forwards to a free function or to the hpke::Suite, so no call
 * changes the object's state.
 */
#include "crypto/cipher_suite.h"

#include "crypto/aead.h"
#include "crypto/curve25519.h"
#include "crypto/hash.h"
#include "crypto/hpke.h"

namespace lumafen {

namespace {

// Every suite here uses SHA-256, HKDF-SHA256 and Ed25519; they differ in KEM and AEAD.
class MlsSuite final : public CipherSuite {
 public:
  // The id is stored as given, not derived from kem and aead, so the pairing in find_cipher_suite
  // decides what each id means.
  MlsSuite(std::uint16_t id, const hpke::Kem& kem, AeadAlg aead) : id_(id), hpke_(kem, aead) {}

  std::uint16_t id() const override { return id_; }

  std::size_t hash_length() const override { return hash_size(HashAlg::Sha256); }
  Bytes hash(BytesView data) const override { return sha256(data); }
  Bytes mac(BytesView key, BytesView data) const override { return hmac(HashAlg::Sha256, key, data); }

  std::size_t kdf_length() const override { return hash_size(HashAlg::Sha256); }
  SecretBytes kdf_extract(BytesView salt, BytesView ikm) const override {
    return hkdf_extract(HashAlg::Sha256, salt, ikm);
  }
  CryptoResult<SecretBytes> kdf_expand(BytesView prk, BytesView info, std::size_t length) const override {
    return hkdf_expand(HashAlg::Sha256, prk, info, length);
  }

  // Key and nonce lengths follow the AEAD held by the HPKE suite: 16-byte keys for AES-128-GCM, 32
  // for ChaCha20-Poly1305.
  std::size_t aead_key_length() const override { return aead_key_size(hpke_.aead()); }
  std::size_t aead_nonce_length() const override { return aead_nonce_size(hpke_.aead()); }
  CryptoResult<Bytes> aead_seal(BytesView key, BytesView nonce, BytesView aad, BytesView plaintext) const override {
    return lumafen::aead_seal(hpke_.aead(), key, nonce, aad, plaintext);
  }
  CryptoResult<Bytes> aead_open(BytesView key, BytesView nonce, BytesView aad, BytesView ciphertext) const override {
    return lumafen::aead_open(hpke_.aead(), key, nonce, aad, ciphertext);
  }

  CryptoResult<HpkeKeyPair> hpke_derive_key_pair(BytesView ikm) const override {
    return hpke_.kem().derive_key_pair(ikm);
  }
  CryptoResult<HpkeKeyPair> hpke_generate_key_pair(RandomSource& rng) const override {
    return hpke_.kem().generate_key_pair(rng);
  }
  CryptoResult<HpkeSealed> hpke_seal(BytesView public_key, BytesView info, BytesView aad, BytesView plaintext,
                                     RandomSource& rng) const override {
    return hpke_.seal_base(public_key, info, aad, plaintext, rng);
  }
  CryptoResult<Bytes> hpke_open(BytesView private_key, BytesView kem_output, BytesView info, BytesView aad,
                                BytesView ciphertext) const override {
    // open_base takes the KEM output before the private key, the reverse of this method's order.
    return hpke_.open_base(kem_output, private_key, info, aad, ciphertext);
  }

  // The seed itself is kept as the private key; ed25519_public_key rejects seeds that are not 32
  // bytes, and that error is passed on unchanged.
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
  std::uint16_t id_;
  hpke::Suite hpke_;
};

}  // namespace

const CipherSuite* find_cipher_suite(std::uint16_t id) {
  // Function-local statics are built once, on first call, with thread-safe initialization, and
  // live until program end, so returned pointers stay valid.
  static const MlsSuite x25519_aes(0x0001, hpke::dhkem_x25519(), AeadAlg::Aes128Gcm);
  static const MlsSuite x25519_chacha(0x0003, hpke::dhkem_x25519(), AeadAlg::ChaCha20Poly1305);
  static const MlsSuite xwing_chacha(0x004D, hpke::xwing_kem(), AeadAlg::ChaCha20Poly1305);
  switch (id) {
    case 0x0001: return &x25519_aes;
    case 0x0003: return &x25519_chacha;
    case 0x004D: return &xwing_chacha;
    default: return nullptr;
  }
}

}  // namespace lumafen
