#include "crypto/blind_rsa.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "crypto/bignum.h"
#include "crypto/modular_inverse.h"
#include "crypto/montgomery.h"
#include "crypto/rsa_pss.h"

namespace lumafen::blind_rsa {

namespace {

// Bounds the redraws of r; each draw succeeds with probability above 1/2.
constexpr int kMaxBlindDraws = 128;

// What every operation needs: OpenSSL's numbers for checking public
// signatures, and arithmetic of our own for anything touching a secret.
struct Key {
  BnCtx ctx;
  Bn n, e;
  BnMont mont;
  std::optional<Montgomery> secret_math;
  BytesView modulus, exponent;
  std::size_t k = 0;
  std::size_t mod_bits = 0;
};

// Keys made by the parser always pass; this guards hand-made ones.
bool key_sane(const RsaPublicKey& pk) {
  return !pk.modulus.empty() && pk.modulus.front() != 0 && (pk.modulus.back() & 1) && !pk.exponent.empty() &&
         pk.exponent.front() != 0;
}

enum class Use { PublicOnly, WithSecrets };

CryptoResult<Key> load(const RsaPublicKey& pk, Use use) {
  if (!key_sane(pk)) return crypto_fail(kInvalidKey);
  Key key;
  if (use == Use::WithSecrets) {
    key.secret_math = Montgomery::create(pk.modulus);
    if (!key.secret_math) return crypto_fail(kInvalidKey);
  }
  key.ctx.reset(BN_CTX_new());
  key.n = bn_from(pk.modulus);
  key.e = bn_from(pk.exponent);
  key.mont.reset(BN_MONT_CTX_new());
  if (!key.ctx || !key.n || !key.e || !key.mont || !BN_MONT_CTX_set(key.mont.get(), key.n.get(), key.ctx.get()))
    return crypto_fail(kInternalError);
  key.modulus = pk.modulus;
  key.exponent = pk.exponent;
  key.k = pk.modulus_bytes();
  key.mod_bits = static_cast<std::size_t>(BN_num_bits(key.n.get()));
  return key;
}

// The signature check works on public values only.
bool verify_with(Key& key, BytesView prepared_message, BytesView signature) {
  if (signature.size() != key.k) return false;
  Bn s = bn_from(signature);
  Bn m = bn_new();
  if (!s || !m || BN_cmp(s.get(), key.n.get()) >= 0 ||
      !BN_mod_exp_mont(m.get(), s.get(), key.e.get(), key.n.get(), key.ctx.get(), key.mont.get()))
    return false;
  const std::size_t em_bits = key.mod_bits - 1;
  auto em = bn_to(m.get(), (em_bits + 7) / 8);
  return em && rsa_pss::verify(prepared_message, *em, em_bits);
}

// Hands out candidates for the blinding factor r in [1, n), k bytes each;
// fails when it has none left.
using FactorSource = std::function<CryptoResult<SecretBytes>(const Key&)>;

CryptoResult<Blinded> blind_impl(const RsaPublicKey& pk, BytesView prepared_message, BytesView salt,
                                 const FactorSource& next_factor) {
  auto key = load(pk, Use::WithSecrets);
  if (!key) return std::unexpected(key.error());
  const Montgomery& math = *key->secret_math;
  auto em = rsa_pss::encode(prepared_message, key->mod_bits - 1, salt);
  if (!em) return crypto_fail(kInternalError);
  // The encoding has one bit fewer than n, so m < n.
  SecretBytes m(key->k);
  std::copy(em->begin(), em->end(), m.data() + (key->k - em->size()));
  wipe(*em);
  for (;;) {
    auto r = next_factor(*key);
    if (!r) return std::unexpected(r.error());
    // One inversion of m * r shows both coprime to n and gives
    // r^-1 = m * (m * r)^-1; it is also blinded by r itself.
    const SecretBytes mr = math.multiply(m, *r);
    const auto inv_mr = mod_inverse_ct(mr, key->modulus);
    if (!inv_mr) {
      if (!mod_inverse_ct(m, key->modulus)) return crypto_fail(kUnsupportedParameters);
      continue;  // only r shares a factor with n
    }
    SecretBytes inverse = math.multiply(m, *inv_mr);
    const SecretBytes x = math.power(*r, key->exponent);
    const SecretBytes z = math.multiply(m, x);
    if (inverse.empty() || z.empty()) return crypto_fail(kInternalError);
    return Blinded{Bytes(z.view().begin(), z.view().end()), std::move(inverse)};
  }
}

}  // namespace

CryptoResult<Blinded> blind(const RsaPublicKey& pk, BytesView prepared_message, RandomSource& rng) {
  Bytes salt(kSaltSize);
  rng.fill(salt);
  int draws = 0;
  return blind_impl(pk, prepared_message, salt, [&rng, &draws](const Key& key) -> CryptoResult<SecretBytes> {
    // Rejection sampling over the modulus's bit length.
    SecretBytes r(key.k);
    const std::size_t top_bits = key.mod_bits % 8;
    const auto top_mask = static_cast<std::uint8_t>(top_bits ? (1u << top_bits) - 1 : 0xff);
    while (draws++ < kMaxBlindDraws) {
      rng.fill(r.span());
      r[0] &= top_mask;
      if (!all_zero_ct(r) && key.secret_math->below_modulus(r)) return r;
    }
    return crypto_fail(kInternalError);
  });
}

CryptoResult<Blinded> blind_with(const RsaPublicKey& pk, BytesView prepared_message, BytesView salt, BytesView r) {
  bool used = false;
  return blind_impl(pk, prepared_message, salt, [r, &used](const Key& key) -> CryptoResult<SecretBytes> {
    if (used || r.size() > key.k) return crypto_fail(kInternalError);
    used = true;
    SecretBytes padded(key.k);
    std::copy(r.begin(), r.end(), padded.data() + (key.k - r.size()));
    if (all_zero_ct(padded) || !key.secret_math->below_modulus(padded)) return crypto_fail(kInternalError);
    return padded;
  });
}

CryptoResult<Bytes> finalize(const RsaPublicKey& pk, BytesView prepared_message, BytesView blind_signature,
                             const Blinded& state) {
  auto key = load(pk, Use::WithSecrets);
  if (!key) return std::unexpected(key.error());
  if (blind_signature.size() != key->k || state.inverse.size() != key->k) return crypto_fail(kUnsupportedParameters);
  // The product is reduced mod n, also when either k-byte value is n or above.
  const SecretBytes s = key->secret_math->multiply(blind_signature, state.inverse);
  if (s.empty()) return crypto_fail(kInternalError);
  Bytes sig(s.view().begin(), s.view().end());
  if (!verify_with(*key, prepared_message, sig)) return crypto_fail(kVerificationFailed);
  return sig;
}

bool verify(const RsaPublicKey& pk, BytesView prepared_message, BytesView signature) {
  auto key = load(pk, Use::PublicOnly);
  return key && verify_with(*key, prepared_message, signature);
}

}  // namespace lumafen::blind_rsa
