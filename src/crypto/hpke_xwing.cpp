// X-Wing as an HPKE KEM. DeriveKeyPair is the X-Wing draft's own: the seed is
// SHAKE256(ikm, 32 bytes) with no label. Every member of a group derives tree
// keys this way, so it must never change.
#include "crypto/hpke.h"
#include "crypto/xwing.h"

namespace lumafen::hpke {

namespace {

// Sizes come from the xwing constants. The private key is the seed itself, so public_key and decap
// regenerate what they need from it.
class XWingKem final : public Kem {
 public:
  std::uint16_t id() const override { return kKemXWing; }
  std::size_t secret_size() const override { return xwing::kSharedSecretSize; }
  std::size_t enc_size() const override { return xwing::kCiphertextSize; }
  std::size_t public_key_size() const override { return xwing::kPublicKeySize; }
  std::size_t private_key_size() const override { return xwing::kSeedSize; }
  std::size_t encap_seed_size() const override { return xwing::kEncapsSeedSize; }

  // Delegates to xwing::derive_seed with no HPKE labels, unlike the DHKEM derivation, then
  // recomputes the public key from that seed.
  CryptoResult<HpkeKeyPair> derive_key_pair(BytesView ikm) const override {
    return pair_of(xwing::derive_seed(ikm));
  }

  // A random seed of kSeedSize bytes is the private key.
  CryptoResult<HpkeKeyPair> generate_key_pair(RandomSource& rng) const override {
    SecretBytes seed(xwing::kSeedSize);
    rng.fill(seed.span());
    return pair_of(std::move(seed));
  }

  CryptoResult<Bytes> public_key(BytesView private_key) const override {
    return xwing::public_key_from_seed(private_key);
  }

  // Both lengths are checked before the X-Wing layer is called. encapsulate_derand therefore only
  // sees a full-length public key and seed.
  CryptoResult<Encapsulation> encap_derand(BytesView public_key, BytesView seed) const override {
    if (public_key.size() != xwing::kPublicKeySize) return crypto_fail("bad x-wing public key length");
    if (seed.size() != xwing::kEncapsSeedSize) return crypto_fail("bad x-wing encapsulation seed length");
    auto e = xwing::encapsulate_derand(public_key, seed);
    if (!e) return std::unexpected(e.error());
    // The X-Wing ciphertext becomes HPKE's enc.
    return Encapsulation{std::move(e->shared_secret), std::move(e->ciphertext)};
  }

  // Only the lengths are checked here. The decapsulation itself is done entirely by
  // xwing::decapsulate.
  CryptoResult<SecretBytes> decap(BytesView enc, BytesView private_key) const override {
    if (enc.size() != xwing::kCiphertextSize) return crypto_fail("bad x-wing ciphertext length");
    if (private_key.size() != xwing::kSeedSize) return crypto_fail("bad x-wing private key length");
    return xwing::decapsulate(private_key, enc);
  }

 private:
  static CryptoResult<HpkeKeyPair> pair_of(SecretBytes seed) {
    auto pk = xwing::public_key_from_seed(seed.view());
    if (!pk) return std::unexpected(pk.error());
    return HpkeKeyPair{std::move(seed), std::move(*pk)};
  }
};

}  // namespace

// One static instance, built on first use and returned by reference to every caller.
const Kem& xwing_kem() {
  static const XWingKem kem;
  return kem;
}

}  // namespace lumafen::hpke
