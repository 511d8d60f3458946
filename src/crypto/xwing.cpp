/*
 * Implements X-Wing by running ML-KEM-768 and X25519 side by side and hashing their results
 * together. A 32-byte private seed is expanded with SHAKE256 into 96 bytes, which give ML-KEM's d
 * and z and the X25519 private key. Public keys and ciphertexts are the ML-KEM part followed by
 * the X25519 part. encapsulate_derand and decapsulate pass the same values to combine in the same
 * order, and that is why their shared secrets agree. Each step's error is passed on unchanged.
 */
#include "crypto/xwing.h"

#include <array>

#include "crypto/curve25519.h"
#include "crypto/keccak.h"
#include "crypto/mlkem768.h"

namespace lumafen::xwing {

namespace {

// These pin the layout the functions split on: the ML-KEM bytes first, then the X25519 value at
// the end.
static_assert(kPublicKeySize == mlkem768::kEncapsulationKeySize + kX25519KeySize);
static_assert(kCiphertextSize == mlkem768::kCiphertextSize + kX25519KeySize);

constexpr std::array<std::uint8_t, 6> kLabel = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};  // "\./" "/^\"

// The seed expanded to ML-KEM's d and z and the X25519 private key.
struct ExpandedSeed {
  SecretBytes bytes;
  // Three consecutive 32-byte views into the 96 squeezed bytes. They point into bytes, so the
  // ExpandedSeed must outlive any view taken from it.
  BytesView d() const { return bytes.view().subspan(0, 32); }
  BytesView z() const { return bytes.view().subspan(32, 32); }
  BytesView x25519() const { return bytes.view().subspan(64, 32); }
};

CryptoResult<ExpandedSeed> expand(BytesView seed) {
  if (seed.size() != kSeedSize) return crypto_fail("bad X-Wing seed length");
  ExpandedSeed e{SecretBytes(96)};
  Shake256 x;
  x.absorb(seed);
  x.squeeze(e.bytes.span());
  return e;
}

// Hashes the ML-KEM secret, the X25519 secret, the X25519 ciphertext, the recipient's X25519
// public key and the label, in that order. Changing the order on one side alone breaks agreement
// between the two sides.
SecretBytes combine(BytesView ss_m, BytesView ss_x, BytesView ct_x, BytesView pk_x) {
  Sha3_256 h;
  h.absorb(ss_m);
  h.absorb(ss_x);
  h.absorb(ct_x);
  h.absorb(pk_x);
  h.absorb(kLabel);
  SecretBytes out(kSharedSecretSize);
  h.finish(std::span<std::uint8_t, Sha3_256::kSize>(out.data(), Sha3_256::kSize));
  return out;
}

}  // namespace

CryptoResult<Bytes> public_key_from_seed(BytesView seed) {
  auto e = expand(seed);
  if (!e) return std::unexpected(e.error());
  auto kp = mlkem768::key_gen_internal(e->d(), e->z());
  if (!kp) return std::unexpected(kp.error());
  auto pk_x = x25519_public_key(e->x25519());
  if (!pk_x) return std::unexpected(pk_x.error());
  // The public key is the ML-KEM encapsulation key followed by the X25519 public key.
  return concat({kp->encapsulation_key, *pk_x});
}

CryptoResult<Encapsulation> encapsulate_derand(BytesView public_key, BytesView eseed) {
  if (public_key.size() != kPublicKeySize) return crypto_fail("bad X-Wing public key length");
  if (eseed.size() != kEncapsSeedSize) return crypto_fail("bad X-Wing encapsulation seed length");
  const BytesView pk_m = public_key.first(mlkem768::kEncapsulationKeySize);
  const BytesView pk_x = public_key.subspan(mlkem768::kEncapsulationKeySize);
  // The last 32 of the 64 eseed bytes are the ephemeral X25519 private key, whose public key
  // becomes ct_x; the first 32 go to ML-KEM.
  const BytesView ek_x = eseed.subspan(32);
  auto ct_x = x25519_public_key(ek_x);
  if (!ct_x) return std::unexpected(ct_x.error());
  auto ss_x = x25519(ek_x, pk_x);
  if (!ss_x) return std::unexpected(ss_x.error());
  auto m = mlkem768::encaps_internal(pk_m, eseed.first(32));
  if (!m) return std::unexpected(m.error());
  // The ciphertext is the ML-KEM ciphertext followed by ct_x, the order decapsulate splits on.
  return Encapsulation{combine(m->shared_secret, *ss_x, *ct_x, pk_x), concat({m->ciphertext, *ct_x})};
}

CryptoResult<Encapsulation> encapsulate(BytesView public_key, RandomSource& rng) {
  SecretBytes eseed(kEncapsSeedSize);
  // All 64 seed bytes come from rng, so a fixed source makes the result reproducible.
  rng.fill(eseed.span());
  return encapsulate_derand(public_key, eseed);
}

CryptoResult<SecretBytes> decapsulate(BytesView seed, BytesView ciphertext) {
  if (ciphertext.size() != kCiphertextSize) return crypto_fail("bad X-Wing ciphertext length");
  auto e = expand(seed);
  if (!e) return std::unexpected(e.error());
  const BytesView ct_m = ciphertext.first(mlkem768::kCiphertextSize);
  const BytesView ct_x = ciphertext.subspan(mlkem768::kCiphertextSize);
  auto ss_m = mlkem768::decaps_from_seed(e->d(), e->z(), ct_m);
  if (!ss_m) return std::unexpected(ss_m.error());
  auto ss_x = x25519(e->x25519(), ct_x);
  if (!ss_x) return std::unexpected(ss_x.error());
  // combine needs the recipient's X25519 public key, which the ciphertext does not carry, so it is
  // recomputed from the seed.
  auto pk_x = x25519_public_key(e->x25519());
  if (!pk_x) return std::unexpected(pk_x.error());
  return combine(*ss_m, *ss_x, ct_x, *pk_x);
}

// Unlike expand, this accepts ikm of any length; only the output is fixed at kSeedSize bytes.
SecretBytes derive_seed(BytesView ikm) {
  SecretBytes seed(kSeedSize);
  Shake256 x;
  x.absorb(ikm);
  x.squeeze(seed.span());
  return seed;
}

}  // namespace lumafen::xwing
