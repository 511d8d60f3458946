// Client-side blind signature cost beside the issuer's own private-key
// operation, all on one 2048-bit key.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>

#include "crypto/bignum.h"
#include "crypto/blind_rsa.h"
#include "crypto/modular_inverse.h"
#include "crypto/random.h"

namespace lumafen {
namespace {

// Issuer holds the one generated key and the public key read out of it, modulus first and then
// exponent; the benchmarks that call issuer() all share it.
struct Issuer {
  EVP_PKEY* pkey = nullptr;
  RsaPublicKey pk;
};

// bn_param fetches the named number from the key, aborting if OpenSSL cannot supply it. It is
// written at BN_num_bytes, the value's own minimal width, so the result has no leading zero byte.
Bytes bn_param(EVP_PKEY* pkey, const char* name) {
  BIGNUM* raw = nullptr;
  if (!EVP_PKEY_get_bn_param(pkey, name, &raw)) std::abort();
  Bn v(raw);
  return *bn_to(v.get(), static_cast<std::size_t>(BN_num_bytes(v.get())));
}

const Issuer& issuer() {
  // The static is built once, on the first call; every later call returns that same key, so only
  // the first caller pays for the generation.
  static const Issuer i = [] {
    Issuer out;
    out.pkey = EVP_RSA_gen(2048);
    if (!out.pkey) std::abort();
    out.pk = RsaPublicKey{bn_param(out.pkey, OSSL_PKEY_PARAM_RSA_N), bn_param(out.pkey, OSSL_PKEY_PARAM_RSA_E)};
    return out;
  }();
  return i;
}

// The issuer's step: the raw RSA private operation (OpenSSL, CRT, no padding).
Bytes sign_raw(BytesView blinded) {
  // The context is created and set up inside each call, so BM_IssuerPrivateOp's time includes that
  // setup alongside the exponentiation itself.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(issuer().pkey, nullptr);
  // The output is sized from the input. With RSA_NO_PADDING, OpenSSL needs the input to be exactly
  // the modulus length, and the signature has that same length.
  Bytes out(blinded.size());
  std::size_t len = out.size();
  if (!ctx || EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) != 1 ||
      EVP_PKEY_sign(ctx, out.data(), &len, blinded.data(), blinded.size()) != 1)
    std::abort();
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// Each benchmark signs 64 random bytes, drawn once before its loop.
Bytes prepared_message(RandomSource& rng) {
  Bytes m(64);
  rng.fill(m);
  return m;
}

void BM_Blind(benchmark::State& state) {
  issuer();  // key generation stays out of the timing
  OsRandom rng;
  const Bytes msg = prepared_message(rng);
  for (auto _ : state) {
    auto b = blind_rsa::blind(issuer().pk, msg, rng);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_Blind)->Unit(benchmark::kMicrosecond);

void BM_IssuerPrivateOp(benchmark::State& state) {
  OsRandom rng;
  const Bytes msg = prepared_message(rng);
  // Blinding runs once, untimed, so each iteration measures only sign_raw.
  auto b = blind_rsa::blind(issuer().pk, msg, rng);
  for (auto _ : state) benchmark::DoNotOptimize(sign_raw(b->blinded_message));
}
BENCHMARK(BM_IssuerPrivateOp)->Unit(benchmark::kMicrosecond);

// Unblinding and the PSS check that finalize always makes.
void BM_Finalize(benchmark::State& state) {
  OsRandom rng;
  const Bytes msg = prepared_message(rng);
  auto b = blind_rsa::blind(issuer().pk, msg, rng);
  const Bytes blind_sig = sign_raw(b->blinded_message);
  for (auto _ : state) {
    // The same blinded state and blind signature go into every iteration. A failed finalize aborts
    // the run, so its error path is never what gets timed.
    auto sig = blind_rsa::finalize(issuer().pk, msg, blind_sig, *b);
    if (!sig) std::abort();
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_Finalize)->Unit(benchmark::kMicrosecond);

void BM_Verify(benchmark::State& state) {
  OsRandom rng;
  const Bytes msg = prepared_message(rng);
  auto b = blind_rsa::blind(issuer().pk, msg, rng);
  const Bytes sig = *blind_rsa::finalize(issuer().pk, msg, sign_raw(b->blinded_message), *b);
  for (auto _ : state) benchmark::DoNotOptimize(blind_rsa::verify(issuer().pk, msg, sig));
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMicrosecond);

// The constant-time inversion that blinding makes once per token.
void BM_ModInverse2048(benchmark::State& state) {
  OsRandom rng;
  // x is as long as the modulus. bn_param gives the modulus with no leading zero byte, so zeroing
  // x's first byte puts x below n.
  Bytes x(issuer().pk.modulus.size());
  rng.fill(x);
  x[0] = 0;  // below n
  for (auto _ : state) benchmark::DoNotOptimize(mod_inverse_ct(x, issuer().pk.modulus));
}
BENCHMARK(BM_ModInverse2048)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumafen
