#include "crypto/blind_rsa.h"

#include <openssl/err.h>

#include <functional>

#include "crypto/bignum.h"
#include "crypto/rsa_pss.h"

namespace lumafen::blind_rsa {

namespace {

// Bounds the redraws of r; each draw succeeds with probability above 1/2.
constexpr int kMaxBlindDraws = 128;

// The numbers every operation needs: n, e and a Montgomery context for n.
struct Key {
  BnCtx ctx;
  Bn n, e;
  BnMont mont;
  std::size_t k = 0;
  std::size_t mod_bits = 0;
};

// Keys made by the parser always pass; this guards hand-made ones.
bool key_sane(const RsaPublicKey& pk) {
  return !pk.modulus.empty() && pk.modulus.front() != 0 && (pk.modulus.back() & 1) && !pk.exponent.empty() &&
         pk.exponent.front() != 0;
}

CryptoResult<Key> load(const RsaPublicKey& pk) {
  if (!key_sane(pk)) return crypto_fail(kInvalidKey);
  Key key;
  key.ctx.reset(BN_CTX_new());
  key.n = bn_from(pk.modulus);
  key.e = bn_from(pk.exponent);
  key.mont.reset(BN_MONT_CTX_new());
  if (!key.ctx || !key.n || !key.e || !key.mont || !BN_MONT_CTX_set(key.mont.get(), key.n.get(), key.ctx.get()))
    return crypto_fail(kInternalError);
  key.k = pk.modulus_bytes();
  key.mod_bits = static_cast<std::size_t>(BN_num_bits(key.n.get()));
  return key;
}

// out = a * b mod n through Montgomery form, for values below n that must not
// leak through timing.
bool mul_mod(BIGNUM* out, const BIGNUM* a, const BIGNUM* b, Key& key) {
  Bn t = bn_new();
  return t && BN_to_montgomery(t.get(), a, key.mont.get(), key.ctx.get()) &&
         BN_mod_mul_montgomery(out, t.get(), b, key.mont.get(), key.ctx.get());
}

// a^-1 mod n, or null when a has no inverse; the failure is kept off
// OpenSSL's error queue.
Bn inverse_of(const BIGNUM* a, Key& key) {
  Bn inv = bn_new();
  if (!inv) return nullptr;
  ERR_set_mark();
  const bool ok = BN_mod_inverse(inv.get(), a, key.n.get(), key.ctx.get()) != nullptr;
  ERR_pop_to_mark();
  return ok ? std::move(inv) : nullptr;
}

Bn secret_bn(BytesView b) {
  Bn v = bn_from(b);
  if (v) BN_set_flags(v.get(), BN_FLG_CONSTTIME);
  return v;
}

// Hands out candidates for the blinding factor r in [1, n); fails when it has
// none left.
using FactorSource = std::function<CryptoResult<Bn>(Key&)>;

CryptoResult<Blinded> blind_impl(const RsaPublicKey& pk, BytesView prepared_message, BytesView salt,
                                 const FactorSource& next_factor) {
  auto key = load(pk);
  if (!key) return std::unexpected(key.error());
  auto em = rsa_pss::encode(prepared_message, key->mod_bits - 1, salt);
  if (!em) return crypto_fail(kInternalError);
  Bn m = secret_bn(*em);
  Bn mr = bn_new(), inv = bn_new(), x = bn_new(), z = bn_new(), g = bn_new();
  if (!m || !mr || !inv || !x || !z || !g) return crypto_fail(kInternalError);
  BN_set_flags(mr.get(), BN_FLG_CONSTTIME);
  for (;;) {
    auto r = next_factor(*key);
    if (!r) return std::unexpected(r.error());
    // One inversion of m * r shows both coprime to n and gives
    // r^-1 = m * (m * r)^-1; it is also blinded by r itself.
    if (!mul_mod(mr.get(), m.get(), r->get(), *key)) return crypto_fail(kInternalError);
    Bn inv_mr = inverse_of(mr.get(), *key);
    if (!inv_mr) {
      if (!BN_gcd(g.get(), m.get(), key->n.get(), key->ctx.get())) return crypto_fail(kInternalError);
      if (!BN_is_one(g.get())) return crypto_fail(kUnsupportedParameters);
      continue;  // only r shares a factor with n
    }
    if (!mul_mod(inv.get(), m.get(), inv_mr.get(), *key) ||
        !BN_mod_exp_mont_consttime(x.get(), r->get(), key->e.get(), key->n.get(), key->ctx.get(), key->mont.get()) ||
        !mul_mod(z.get(), m.get(), x.get(), *key))
      return crypto_fail(kInternalError);
    auto blinded = bn_to(z.get(), key->k);
    auto inverse = bn_to_secret(inv.get(), key->k);
    if (!blinded || !inverse) return crypto_fail(kInternalError);
    return Blinded{std::move(*blinded), std::move(*inverse)};
  }
}

}  // namespace

CryptoResult<Blinded> blind(const RsaPublicKey& pk, BytesView prepared_message, RandomSource& rng) {
  Bytes salt(kSaltSize);
  rng.fill(salt);
  int draws = 0;
  return blind_impl(pk, prepared_message, salt, [&rng, &draws](Key& key) -> CryptoResult<Bn> {
    // Rejection sampling over the modulus's bit length.
    SecretBytes buf(key.k);
    const std::size_t top_bits = key.mod_bits % 8;
    const auto top_mask = static_cast<std::uint8_t>(top_bits ? (1u << top_bits) - 1 : 0xff);
    while (draws++ < kMaxBlindDraws) {
      rng.fill(buf.span());
      buf[0] &= top_mask;
      Bn r = secret_bn(buf);
      if (!r) return crypto_fail(kInternalError);
      if (!BN_is_zero(r.get()) && BN_cmp(r.get(), key.n.get()) < 0) return r;
    }
    return crypto_fail(kInternalError);
  });
}

CryptoResult<Blinded> blind_with(const RsaPublicKey& pk, BytesView prepared_message, BytesView salt, BytesView r) {
  bool used = false;
  return blind_impl(pk, prepared_message, salt, [r, &used](Key& key) -> CryptoResult<Bn> {
    Bn rv = secret_bn(r);
    if (used || !rv || BN_is_zero(rv.get()) || BN_cmp(rv.get(), key.n.get()) >= 0) return crypto_fail(kInternalError);
    used = true;
    return rv;
  });
}

CryptoResult<Bytes> finalize(const RsaPublicKey& pk, BytesView prepared_message, BytesView blind_signature,
                             const Blinded& state) {
  auto key = load(pk);
  if (!key) return std::unexpected(key.error());
  if (blind_signature.size() != key->k || state.inverse.size() != key->k) return crypto_fail(kUnsupportedParameters);
  Bn z = bn_from(blind_signature);
  Bn inv = secret_bn(state.inverse.view());
  Bn s = bn_new();
  // A k-byte value may still be n or above; reduce both before the multiply.
  if (!z || !inv || !s || !BN_nnmod(z.get(), z.get(), key->n.get(), key->ctx.get()) ||
      !BN_nnmod(inv.get(), inv.get(), key->n.get(), key->ctx.get()) || !mul_mod(s.get(), z.get(), inv.get(), *key))
    return crypto_fail(kInternalError);
  auto sig = bn_to(s.get(), key->k);
  if (!sig) return crypto_fail(kUnsupportedParameters);
  if (!verify(pk, prepared_message, *sig)) return crypto_fail(kVerificationFailed);
  return *sig;
}

bool verify(const RsaPublicKey& pk, BytesView prepared_message, BytesView signature) {
  auto key = load(pk);
  if (!key || signature.size() != key->k) return false;
  Bn s = bn_from(signature);
  Bn m = bn_new();
  if (!s || !m || BN_cmp(s.get(), key->n.get()) >= 0 ||
      !BN_mod_exp_mont(m.get(), s.get(), key->e.get(), key->n.get(), key->ctx.get(), key->mont.get()))
    return false;
  const std::size_t em_bits = key->mod_bits - 1;
  auto em = bn_to(m.get(), (em_bits + 7) / 8);
  return em && rsa_pss::verify(prepared_message, *em, em_bits);
}

}  // namespace lumafen::blind_rsa
