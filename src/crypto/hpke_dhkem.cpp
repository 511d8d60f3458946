// DHKEM(X25519, HKDF-SHA256).
#include "common/writer.h"
#include "crypto/curve25519.h"
#include "crypto/hpke.h"

namespace lumafen::hpke {

namespace {

// Every size is 32 bytes, including the encapsulation seed, which encap_derand feeds to
// derive_key_pair as ikm for the ephemeral key.
class DhkemX25519 final : public Kem {
 public:
  std::uint16_t id() const override { return kKemX25519Sha256; }
  std::size_t secret_size() const override { return 32; }
  std::size_t enc_size() const override { return kX25519KeySize; }
  std::size_t public_key_size() const override { return kX25519KeySize; }
  std::size_t private_key_size() const override { return kX25519KeySize; }
  std::size_t encap_seed_size() const override { return kX25519KeySize; }

  // Runs ikm through a labelled extract and expand under the "KEM" suite id. The same ikm of any
  // length always yields the same key pair.
  CryptoResult<HpkeKeyPair> derive_key_pair(BytesView ikm) const override {
    const SecretBytes dkp_prk = labeled_extract(suite_id_, {}, "dkp_prk", ikm);
    auto sk = labeled_expand(suite_id_, dkp_prk.view(), "sk", {}, private_key_size());
    if (!sk) return std::unexpected(sk.error());
    return pair_of(std::move(*sk));
  }

  // Random bytes become the private key directly, without the labelled derivation.
  CryptoResult<HpkeKeyPair> generate_key_pair(RandomSource& rng) const override {
    SecretBytes sk(private_key_size());
    rng.fill(sk.span());
    return pair_of(std::move(sk));
  }

  CryptoResult<Bytes> public_key(BytesView private_key) const override { return x25519_public_key(private_key); }

  // Only the public key length is checked here. Any seed length is accepted because
  // derive_key_pair takes any ikm.
  CryptoResult<Encapsulation> encap_derand(BytesView public_key, BytesView seed) const override {
    if (public_key.size() != public_key_size()) return crypto_fail("bad x25519 public key length");
    auto ephemeral = derive_key_pair(seed);
    if (!ephemeral) return std::unexpected(ephemeral.error());
    auto dh = checked_dh(ephemeral->private_key.view(), public_key);
    if (!dh) return std::unexpected(dh.error());
    // kem_context is enc || pk_r, with the ephemeral public key as enc. decap rebuilds the same
    // order from its side.
    auto shared = extract_and_expand(dh->view(), ephemeral->public_key, public_key);
    if (!shared) return std::unexpected(shared.error());
    return Encapsulation{std::move(*shared), std::move(ephemeral->public_key)};
  }

  // The recipient's public key is recomputed from private_key because kem_context needs it. A
  // private key that x25519_public_key rejects fails here, before any Diffie-Hellman.
  CryptoResult<SecretBytes> decap(BytesView enc, BytesView private_key) const override {
    if (enc.size() != enc_size()) return crypto_fail("bad dhkem encapsulation length");
    auto pk_r = x25519_public_key(private_key);
    if (!pk_r) return std::unexpected(pk_r.error());
    auto dh = checked_dh(private_key, enc);
    if (!dh) return std::unexpected(dh.error());
    return extract_and_expand(dh->view(), enc, *pk_r);
  }

 private:
  // Builds the "KEM" || kem id prefix. It keeps KEM-level derivations apart from the "HPKE" suite
  // id used in the key schedule.
  static Bytes make_suite_id() {
    Writer w;
    w.bytes(as_bytes("KEM"));
    w.u16(kKemX25519Sha256);
    return w.take();
  }

  CryptoResult<HpkeKeyPair> pair_of(SecretBytes sk) const {
    auto pk = x25519_public_key(sk.view());
    if (!pk) return std::unexpected(pk.error());
    return HpkeKeyPair{std::move(sk), std::move(*pk)};
  }

  // A small-order peer key gives the all-zero result, which must not become a secret.
  static CryptoResult<SecretBytes> checked_dh(BytesView sk, BytesView pk) {
    auto dh = x25519(sk, pk);
    if (!dh) return dh;
    if (all_zero_ct(*dh)) return crypto_fail("x25519 result is all zero");
    return dh;
  }

  CryptoResult<SecretBytes> extract_and_expand(BytesView dh, BytesView enc, BytesView pk_r) const {
    const Bytes kem_context = concat({enc, pk_r});
    // Uses the labels "eae_prk" and "shared_secret" under the KEM suite id and yields
    // secret_size(), 32 bytes.
    const SecretBytes eae_prk = labeled_extract(suite_id_, {}, "eae_prk", dh);
    return labeled_expand(suite_id_, eae_prk.view(), "shared_secret", kem_context, secret_size());
  }

  Bytes suite_id_ = make_suite_id();
};

}  // namespace

// A function-local static, built on first call and shared by every Suite that uses this KEM.
const Kem& dhkem_x25519() {
  static const DhkemX25519 kem;
  return kem;
}

}  // namespace lumafen::hpke
