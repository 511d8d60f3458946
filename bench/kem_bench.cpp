// ML-KEM-768 and X-Wing against one X25519 shared-secret computation, plus
// the SHA-3 work of one encapsulation on our sponge and on OpenSSL's EVP.
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "crypto/keccak.h"
#include "crypto/mlkem768.h"
#include "crypto/xwing.h"

namespace lumafen {
namespace {

// Fixed inputs make every key generation and encapsulation work on the same data each run. The
// _internal and _derand calls take their randomness as arguments instead of drawing it.
const Bytes kD(32, 1), kZ(32, 2), kM(32, 3), kSeed(32, 4), kEseed(64, 5);

void BM_MlKem768KeyGen(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(mlkem768::key_gen_internal(kD, kZ));
}

void BM_MlKem768Encaps(benchmark::State& state) {
  // The key pair is made once, outside the loop, so only encapsulation is timed.
  const auto kp = mlkem768::key_gen_internal(kD, kZ).value();
  for (auto _ : state) benchmark::DoNotOptimize(mlkem768::encaps_internal(kp.encapsulation_key, kM));
}

void BM_MlKem768Decaps(benchmark::State& state) {
  const auto kp = mlkem768::key_gen_internal(kD, kZ).value();
  // Decapsulation is timed on a ciphertext that was really made for this key.
  const auto enc = mlkem768::encaps_internal(kp.encapsulation_key, kM).value();
  for (auto _ : state) benchmark::DoNotOptimize(mlkem768::decaps(kp.decapsulation_key, enc.ciphertext));
}

void BM_XWingKeyGen(benchmark::State& state) {
  // X-Wing key generation is measured as deriving the public key from the 32-byte seed;
  // decapsulate later takes that same seed as the private key.
  for (auto _ : state) benchmark::DoNotOptimize(xwing::public_key_from_seed(kSeed));
}

void BM_XWingEncaps(benchmark::State& state) {
  const Bytes pk = xwing::public_key_from_seed(kSeed).value();
  for (auto _ : state) benchmark::DoNotOptimize(xwing::encapsulate_derand(pk, kEseed));
}

void BM_XWingDecaps(benchmark::State& state) {
  const Bytes pk = xwing::public_key_from_seed(kSeed).value();
  const auto enc = xwing::encapsulate_derand(pk, kEseed).value();
  for (auto _ : state) benchmark::DoNotOptimize(xwing::decapsulate(kSeed, enc.ciphertext));
}

// One EVP_PKEY_derive on a prepared context.
void BM_OpenSslX25519Derive(benchmark::State& state) {
  // Both key pairs and the context are prepared before the loop, so the loop times only the
  // shared-secret computation.
  EVP_PKEY* ours = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  EVP_PKEY* peer = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ours, nullptr);
  if (!ctx || EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, peer) != 1) {
    state.SkipWithError("X25519 setup failed");
    return;
  }
  unsigned char out[32];
  for (auto _ : state) {
    // len is reset on every pass because EVP_PKEY_derive writes the length it produced back into
    // it.
    std::size_t len = sizeof(out);
    if (EVP_PKEY_derive(ctx, out, &len) != 1) state.SkipWithError("derive failed");
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(ours);
}

// The hashing of one encapsulation: H(ek), G, nine matrix entries (three
// SHAKE128 blocks each, the usual case) and seven CBD samples.
void BM_EncapsShaWorkKeccak(benchmark::State& state) {
  // Only the lengths matter here, not the byte values. ek matches the encapsulation-key size,
  // seed34 is 32 bytes plus two index bytes, seed33 is 32 bytes plus one, and the 504 SHAKE128
  // bytes are three 168-byte blocks.
  const Bytes ek(mlkem768::kEncapsulationKeySize, 7), seed34(34, 8), seed33(33, 9), g_in(64, 10);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sha3_256(ek));
    benchmark::DoNotOptimize(sha3_512(g_in));
    for (int i = 0; i < 9; ++i) benchmark::DoNotOptimize(shake128(seed34, 504));
    for (int i = 0; i < 7; ++i) benchmark::DoNotOptimize(shake256(seed33, 128));
  }
}

// evp_hash makes and frees a context on every call, so the OpenSSL figure includes that allocation
// for each hash. For a fixed-length digest, n only sizes the buffer, and callers pass the digest's
// own length, 32 or 64.
Bytes evp_hash(const EVP_MD* md, BytesView in, std::size_t n) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Bytes out(n);
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, in.data(), in.size());
  // XOF digests such as SHAKE need DigestFinalXOF to produce n bytes; fixed digests end with
  // DigestFinal_ex.
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF)
    EVP_DigestFinalXOF(ctx, out.data(), n);
  else
    EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  EVP_MD_CTX_free(ctx);
  return out;
}

void BM_EncapsShaWorkOpenSsl(benchmark::State& state) {
  const Bytes ek(mlkem768::kEncapsulationKeySize, 7), seed34(34, 8), seed33(33, 9), g_in(64, 10);
  for (auto _ : state) {
    benchmark::DoNotOptimize(evp_hash(EVP_sha3_256(), ek, 32));
    benchmark::DoNotOptimize(evp_hash(EVP_sha3_512(), g_in, 64));
    for (int i = 0; i < 9; ++i) benchmark::DoNotOptimize(evp_hash(EVP_shake128(), seed34, 504));
    for (int i = 0; i < 7; ++i) benchmark::DoNotOptimize(evp_hash(EVP_shake256(), seed33, 128));
  }
}

void BM_KeccakF1600(benchmark::State& state) {
  // The permutation starts from an all-zero state and is then applied to its own output on every
  // pass.
  std::array<std::uint64_t, 25> s{};
  for (auto _ : state) {
    keccak_f1600(s);
    benchmark::DoNotOptimize(s);
  }
}

// With --benchmark_repetitions, the minimum is the figure least disturbed by
// other load on the machine.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
// KEM_BENCHMARK registers each benchmark with an extra "min" statistic, which only shows when
// repetitions are requested.
#define KEM_BENCHMARK(f) BENCHMARK(f)->ComputeStatistics("min", minimum)

KEM_BENCHMARK(BM_OpenSslX25519Derive);
KEM_BENCHMARK(BM_MlKem768KeyGen);
KEM_BENCHMARK(BM_MlKem768Encaps);
KEM_BENCHMARK(BM_MlKem768Decaps);
KEM_BENCHMARK(BM_XWingKeyGen);
KEM_BENCHMARK(BM_XWingEncaps);
KEM_BENCHMARK(BM_XWingDecaps);
KEM_BENCHMARK(BM_EncapsShaWorkKeccak);
KEM_BENCHMARK(BM_EncapsShaWorkOpenSsl);
KEM_BENCHMARK(BM_KeccakF1600);

}  // namespace
}  // namespace lumafen
