/*
 * Implements ML-KEM-768 with k = 3 over 256-coefficient polynomials mod q = 3329. Key generation
 * splits G(d || k) into rho and sigma, samples the matrix from rho with SHAKE128 and small
 * polynomials from sigma with SHAKE256, and forms t = A s + e in the NTT domain. Encapsulation
 * derives the key and encryption randomness from G(m || H(ek)). Decapsulation decrypts,
 * re-encrypts and picks the real key or a key from z and the ciphertext without branching.
 * Coefficients are kept in [0, q) between steps; the transforms work on signed 16-bit values.
 */
#include "crypto/mlkem768.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>

#if defined(__SSE2__) && !defined(LUMAFEN_SCALAR_NTT)
#include <emmintrin.h>
#endif

#include "crypto/keccak.h"

namespace lumafen::mlkem768 {

namespace {

constexpr int kK = 3;
constexpr std::uint32_t kQ = 3329;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr std::size_t kPolyBytes = 384;  // 256 coefficients of 12 bits
constexpr std::size_t kPkeSecretSize = kK * kPolyBytes;
// Each compressed u polynomial takes 256 * du / 8 = 32 * du = 320 bytes, so u fills 960 bytes. v
// follows it in 32 * dv = 128 bytes.
constexpr std::size_t kCtUSize = 32 * kDu * kK;
// With eta = 2, each coefficient uses 4 bits, so 256 coefficients need 128 PRF bytes.
constexpr std::size_t kPrfSize = 64 * 2;  // eta1 = eta2 = 2

using Poly = std::array<std::uint16_t, 256>;
using PolyVec = std::array<Poly, kK>;
using Matrix = std::array<PolyVec, kK>;  // [row][column], row i holds SampleNTT(rho || j || i)
using Seed = std::array<std::uint8_t, 32>;

// ---- Arithmetic modulo q, free of data-dependent branches ----

// Montgomery reduction with R = 2^16.
constexpr std::uint32_t neg_q_inverse() {
  std::uint32_t x = 1;
  // Only the low 16 bits are kept below. Four Newton doublings of the initially correct low bits
  // cover them.
  for (int i = 0; i < 4; ++i) x *= 2 - kQ * x;  // Newton: x = q^-1 mod 2^32
  // Negated and masked, so q * kQNegInv is -1 mod 2^16, as the assert checks.
  return (0u - x) & 0xffff;
}
constexpr std::uint32_t kQNegInv = neg_q_inverse();
static_assert(((kQ * kQNegInv) & 0xffff) == 0xffff);
// kR is 2^16 mod q. kR2 is used to cancel the 1/R that mont leaves.
constexpr std::uint32_t kR = (1u << 16) % kQ;
constexpr std::uint32_t kR2 = kR * kR % kQ;

// a < 2q -> a mod q
inline std::uint32_t csub(std::uint32_t a) {
  a -= kQ;
  // a >> 31 is 1 exactly when the subtraction wrapped, and q is then added back. Example: a = 100
  // wraps and returns 100; a = 3400 returns 71.
  return a + (kQ & (0u - (a >> 31)));
}

// x < 2^27 -> x * 2^-16 mod q
inline std::uint32_t mont(std::uint32_t x) {
  const std::uint32_t t = (x * kQNegInv) & 0xffff;
  // t makes x + t q divisible by 2^16. For x < 2^27 the quotient is below 2^11 + q < 2q, so one
  // csub finishes.
  return csub((x + t * kQ) >> 16);
}

constexpr std::uint32_t pow_mod(std::uint32_t b, std::uint32_t e) {
  std::uint32_t r = 1;
  // Square-and-multiply. Both factors stay below q, so each product fits in 32 bits.
  for (; e; e >>= 1, b = b * b % kQ)
    if (e & 1) r = r * b % kQ;
  return r;
}

constexpr std::uint32_t bitrev7(std::uint32_t i) {
  std::uint32_t r = 0;
  // Reverses the low 7 bits. Example: bitrev7(1) = 64.
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

// zeta^BitRev7(i) and zeta^(2 BitRev7(i) + 1), both times R so that one
// Montgomery reduction of a product gives the plain product.
constexpr std::array<std::uint16_t, 128> make_zetas(bool gamma) {
  std::array<std::uint16_t, 128> z{};
  for (std::uint32_t i = 0; i < 128; ++i) {
    const std::uint32_t e = gamma ? 2 * bitrev7(i) + 1 : bitrev7(i);
    // Both factors are below q, so the product cannot overflow 32 bits.
    z[i] = static_cast<std::uint16_t>(pow_mod(17, e) * kR % kQ);
  }
  return z;
}
constexpr auto kZetas = make_zetas(false);
constexpr auto kGammas = make_zetas(true);
// Checks that 17 is a 256th root of unity whose 128th power is -1 mod q.
static_assert(pow_mod(17, 128) == kQ - 1);
static_assert(pow_mod(17, bitrev7(1)) == 1729);
// 128^-1 mod q, times R.
constexpr std::uint32_t kInv128 = 3303 * kR % kQ;
static_assert(3303 * 128 % kQ == 1);

// The transforms work on signed 16-bit lanes with lazy reduction (SSE2 has
// 16-bit high and low multiplies; the scalar path serves other targets and
// LUMAFEN_SCALAR_NTT builds it on x86 too, to test it).
// Signed Montgomery: (a - t q) / 2^16 with t = a q^-1 mod 2^16, exact for |a| < 2^15 q,
// result below q in magnitude.
constexpr std::uint16_t kQInv16 = static_cast<std::uint16_t>(0u - kQNegInv);
static_assert(static_cast<std::uint16_t>(kQ * kQInv16) == 1);

inline std::int16_t fqmul(std::int16_t a, std::int16_t b, std::int16_t b_qinv) {
  const std::int32_t p = std::int32_t{a} * b;
  // The truncation to 16 bits gives t = a b q^-1 mod 2^16, read as signed. b_qinv is precomputed
  // so only a single multiply is needed here.
  const auto t = static_cast<std::int16_t>(a * b_qinv);
  // p - t q has all-zero low 16 bits, so the shift is exact. The result is a b / 2^16 mod q.
  return static_cast<std::int16_t>((p - std::int32_t{t} * static_cast<std::int32_t>(kQ)) >> 16);
}

// a - round(a / q) q, below q in magnitude for any int16 a.
constexpr std::int32_t kBarrett = ((1 << 26) + kQ / 2) / kQ;
inline std::int16_t barrett(std::int16_t a) {
  // t approximates round(a / q) through the factor 2^26 / q. Example: a = 3329 gives t = 1 and
  // returns 0.
  const std::int32_t t = ((std::int32_t{a} * kBarrett >> 16) + (1 << 9)) >> 10;
  return static_cast<std::int16_t>(a - t * static_cast<std::int32_t>(kQ));
}

// |a| < q -> a mod q in [0, q)
inline std::uint16_t canonical(std::int16_t a) {
  // a >> 15 is -1 for negative a, and q is added only then. Example: -5 becomes 3324.
  return static_cast<std::uint16_t>(a + (static_cast<std::int32_t>(kQ) & (std::int32_t{a} >> 15)));
}

constexpr std::array<std::int16_t, 128> times_qinv(const std::array<std::uint16_t, 128>& z) {
  std::array<std::int16_t, 128> out{};
  // Premultiplied by q^-1 mod 2^16, so fqmul gets b_qinv without computing it.
  for (std::size_t i = 0; i < 128; ++i) out[i] = static_cast<std::int16_t>(z[i] * kQInv16);
  return out;
}
constexpr auto kZetasQinv = times_qinv(kZetas);
constexpr auto kInv128Qinv = static_cast<std::int16_t>(kInv128 * kQInv16);

#if defined(__SSE2__) && !defined(LUMAFEN_SCALAR_NTT)
inline __m128i fqmul8(__m128i a, __m128i b, __m128i b_qinv) {
  const __m128i hi = _mm_mulhi_epi16(a, b);
  const __m128i t = _mm_mullo_epi16(a, b_qinv);
  // mulhi gives the high halves of a b and of t q. Their low halves are equal, so subtracting the
  // high halves gives the exact quotient with no borrow.
  return _mm_sub_epi16(hi, _mm_mulhi_epi16(t, _mm_set1_epi16(static_cast<std::int16_t>(kQ))));
}

inline __m128i barrett8(__m128i a) {
  __m128i t = _mm_mulhi_epi16(a, _mm_set1_epi16(static_cast<std::int16_t>(kBarrett)));
  // The vector Barrett step matches barrett(): multiply high, round by adding 2^9, shift by 10,
  // subtract t q.
  t = _mm_srai_epi16(_mm_add_epi16(t, _mm_set1_epi16(1 << 9)), 10);
  return _mm_sub_epi16(a, _mm_mullo_epi16(t, _mm_set1_epi16(static_cast<std::int16_t>(kQ))));
}

inline __m128i load8(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store8(std::int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

// Input coefficients in [0, q); each layer adds less than q to the magnitude,
// so seven layers stay below 8q without reducing.
void ntt(Poly& p) {
  std::array<std::int16_t, 256> f;
  for (std::size_t i = 0; i < 256; ++i) f[i] = static_cast<std::int16_t>(p[i]);
  std::size_t k = 1;
  // Seven layers, len 128 down to 2. k runs from 1 to 127, one zeta per block, so kZetas[0] is not
  // used.
  for (std::size_t len = 128; len >= 2; len /= 2) {
    for (std::size_t start = 0; start < 256; start += 2 * len) {
      const std::int16_t z = static_cast<std::int16_t>(kZetas[k]), zq = kZetasQinv[k];
      ++k;
      std::size_t j = start;
#if defined(__SSE2__) && !defined(LUMAFEN_SCALAR_NTT)
      // Blocks with len >= 8 fill whole 8-lane vectors. For len 4 and 2 the scalar loop below does
      // the work; otherwise it finds j already at start + len.
      if (len >= 8) {
        const __m128i zv = _mm_set1_epi16(z), zqv = _mm_set1_epi16(zq);
        for (; j < start + len; j += 8) {
          const __m128i a = load8(&f[j]);
          const __m128i t = fqmul8(load8(&f[j + len]), zv, zqv);
          store8(&f[j + len], _mm_sub_epi16(a, t));
          store8(&f[j], _mm_add_epi16(a, t));
        }
      }
#endif
      for (; j < start + len; ++j) {
        // A Cooley-Tukey butterfly. The zetas carry a factor R, so fqmul returns the plain
        // product.
        const std::int16_t t = fqmul(f[j + len], z, zq);
        f[j + len] = static_cast<std::int16_t>(f[j] - t);
        f[j] = static_cast<std::int16_t>(f[j] + t);
      }
    }
  }
  // Values stay below 8q, inside int16. One Barrett step brings them below q in magnitude, and
  // canonical maps them to [0, q).
  for (std::size_t i = 0; i < 256; ++i) p[i] = canonical(barrett(f[i]));
  secure_wipe(f.data(), sizeof(f));
}

// Sums are reduced every layer; differences go through the multiplication.
void inv_ntt(Poly& p) {
  std::array<std::int16_t, 256> f;
  for (std::size_t i = 0; i < 256; ++i) f[i] = static_cast<std::int16_t>(p[i]);
  std::size_t k = 127;
  // Layers run in the reverse order of ntt, len 2 up to 128, with k stepping down from 127.
  for (std::size_t len = 2; len <= 128; len *= 2) {
    for (std::size_t start = 0; start < 256; start += 2 * len) {
      const std::int16_t z = static_cast<std::int16_t>(kZetas[k]), zq = kZetasQinv[k];
      --k;
      std::size_t j = start;
#if defined(__SSE2__) && !defined(LUMAFEN_SCALAR_NTT)
      if (len >= 8) {
        const __m128i zv = _mm_set1_epi16(z), zqv = _mm_set1_epi16(zq);
        for (; j < start + len; j += 8) {
          const __m128i a = load8(&f[j]), b = load8(&f[j + len]);
          // Sums are Barrett-reduced to stay in range. Differences are reduced by fqmul.
          store8(&f[j], barrett8(_mm_add_epi16(a, b)));
          store8(&f[j + len], fqmul8(_mm_sub_epi16(b, a), zv, zqv));
        }
      }
#endif
      for (; j < start + len; ++j) {
        const std::int16_t a = f[j], b = f[j + len];
        f[j] = barrett(static_cast<std::int16_t>(a + b));
        f[j + len] = fqmul(static_cast<std::int16_t>(b - a), z, zq);
      }
    }
  }
  // kInv128 carries R, so one Montgomery multiply divides by 128 and leaves a value below q for
  // canonical.
  const auto inv = static_cast<std::int16_t>(kInv128);
  for (std::size_t i = 0; i < 256; ++i) p[i] = canonical(fqmul(f[i], inv, kInv128Qinv));
  secure_wipe(f.data(), sizeof(f));
}

// out = sum of a[j] x b[j] in the NTT domain. The sums stay unreduced
// (below 3 * 2q^2 < 2^27) and are reduced once at the end.
void inner_product(Poly& out, const std::array<const Poly*, kK>& a, const PolyVec& b) {
  std::array<std::uint32_t, 256> acc{};
  for (int j = 0; j < kK; ++j) {
    const Poly& x = *a[j];
    const Poly& y = b[j];
    for (std::size_t i = 0; i < 128; ++i) {
      const std::uint32_t a0 = x[2 * i], a1 = x[2 * i + 1], b0 = y[2 * i], b1 = y[2 * i + 1];
      // The base-case multiply in Z_q[X]/(X^2 - gamma_i). mont(a1 b1) leaves a 1/R, and kGammas'
      // factor R cancels it. Each of the three terms adds below 2q^2.
      acc[2 * i] += a0 * b0 + mont(a1 * b1) * kGammas[i];
      acc[2 * i + 1] += a0 * b1 + a1 * b0;
    }
  }
  // mont() leaves a factor 1/R; the second multiplication by R^2 removes it.
  for (std::size_t i = 0; i < 256; ++i) out[i] = static_cast<std::uint16_t>(mont(mont(acc[i]) * kR2));
  secure_wipe(acc.data(), sizeof(acc));
}

void add(Poly& a, const Poly& b) {
  // Both inputs are below q, so the sum is below 2q, as csub needs.
  for (std::size_t i = 0; i < 256; ++i) a[i] = static_cast<std::uint16_t>(csub(a[i] + b[i]));
}

void sub(Poly& a, const Poly& b) {
  // Adding q first keeps the unsigned difference positive and below 2q.
  for (std::size_t i = 0; i < 256; ++i) a[i] = static_cast<std::uint16_t>(csub(a[i] + kQ - b[i]));
}

// ---- Compression and byte encoding ----

// round(2^d x / q) mod 2^d; the division is a multiply and shift, exact for
// every numerator that occurs here, so it costs the same for every x.
constexpr std::uint64_t kDivQ = ((std::uint64_t{1} << 36) + kQ - 1) / kQ;
inline std::uint32_t compress(std::uint32_t x, int d) {
  const std::uint64_t n = (std::uint64_t{x} << d) + kQ / 2;
  // The final mask makes values near q wrap to 0. Example: x = 3000, d = 1 gives floor(7664 /
  // 3329) = 2, masked to 0.
  return static_cast<std::uint32_t>((n * kDivQ) >> 36) & ((1u << d) - 1);
}

// Example: decompress(1, 1) = (3329 + 1) >> 1 = 1665, the value pke_encrypt uses for a message bit
// of 1.
inline std::uint32_t decompress(std::uint32_t y, int d) { return (kQ * y + (1u << (d - 1))) >> d; }

// d-bit little-endian packing; the loop shape depends only on d.
void byte_encode(const Poly& f, int d, std::uint8_t* out) {
  std::uint32_t acc = 0;
  int bits = 0;
  // Writes 256 * d / 8 bytes, 384 for d = 12. Each coefficient must fit in d bits, or it spills
  // into the next one. acc never holds more than 7 + d bits.
  for (std::size_t i = 0; i < 256; ++i) {
    acc |= std::uint32_t{f[i]} << bits;
    bits += d;
    while (bits >= 8) {
      *out++ = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

void byte_decode(const std::uint8_t* in, int d, Poly& f) {
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    // Reads exactly 256 * d / 8 bytes. The leftover bits in acc are always below d.
    while (bits < d) {
      acc |= std::uint32_t{*in++} << bits;
      bits += 8;
    }
    f[i] = static_cast<std::uint16_t>(acc & ((1u << d) - 1));
    acc >>= d;
    bits -= d;
  }
}

// ByteDecode_12 followed by the reduction mod q.
void decode12_reduced(const std::uint8_t* in, Poly& f) {
  byte_decode(in, 12, f);
  // 12-bit values reach at most 4095, which is below 2q, so one csub is enough.
  for (auto& c : f) c = static_cast<std::uint16_t>(csub(c));
}

// ---- Sampling ----

void sample_ntt(const std::uint8_t* rho, std::uint8_t j, std::uint8_t i, Poly& a) {
  Shake128 xof;
  std::array<std::uint8_t, 34> in{};
  std::copy_n(rho, 32, in.begin());
  in[32] = j;
  in[33] = i;
  // The XOF input is rho || j || i, 34 bytes.
  xof.absorb(in);
  // Three blocks are almost always enough; squeeze more one block at a time.
  std::array<std::uint8_t, 3 * Shake128::kRate> buf;
  xof.squeeze(buf);
  std::size_t have = buf.size(), pos = 0, n = 0;
  while (n < 256) {
    // Each step takes 3 bytes for two 12-bit candidates. Both the first 504 bytes and each
    // 168-byte refill divide by 3, so no candidate straddles a refill.
    if (pos + 3 > have) {
      xof.squeeze(std::span(buf).first(Shake128::kRate));
      have = Shake128::kRate;
      pos = 0;
    }
    const std::uint32_t d1 = buf[pos] | (std::uint32_t{buf[pos + 1]} & 15) << 8;
    const std::uint32_t d2 = buf[pos + 1] >> 4 | std::uint32_t{buf[pos + 2]} << 4;
    pos += 3;
    // Candidates of q or more are rejected. The second is dropped if the polynomial is already
    // full.
    if (d1 < kQ) a[n++] = static_cast<std::uint16_t>(d1);
    if (d2 < kQ && n < 256) a[n++] = static_cast<std::uint16_t>(d2);
  }
}

void expand_matrix(const std::uint8_t* rho, Matrix& a) {
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kK; ++j)
      sample_ntt(rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i), a[i][j]);
}

// SamplePolyCBD_2(PRF_2(seed, n)).
void sample_cbd(const Seed& seed, std::uint8_t n, Poly& f) {
  Shake256 prf;
  prf.absorb(seed);
  prf.absorb(BytesView(&n, 1));
  std::array<std::uint8_t, kPrfSize> buf;
  prf.squeeze(buf);
  for (std::size_t i = 0; i < kPrfSize; ++i) {
    const std::uint32_t b = buf[i];
    for (int half = 0; half < 2; ++half) {
      const std::uint32_t v = b >> (4 * half);
      // x and y each count two bits, so x - y lies in [-2, 2] and is stored mod q. Example: x = 0,
      // y = 2 gives 3327.
      const std::uint32_t x = (v & 1) + ((v >> 1) & 1);
      const std::uint32_t y = ((v >> 2) & 1) + ((v >> 3) & 1);
      f[2 * i + half] = static_cast<std::uint16_t>(csub(x + kQ - y));
    }
  }
  secure_wipe(buf.data(), buf.size());
}

// ---- Helpers for secrets and hashes ----

// Wipes every named object when the scope ends.
template <class... T>
class WipeAll {
 public:
  explicit WipeAll(T&... objs) : objs_(objs...) {}
  WipeAll(const WipeAll&) = delete;
  WipeAll& operator=(const WipeAll&) = delete;
  ~WipeAll() {
    // Each object is wiped over its full sizeof on every exit from the scope, early returns
    // included.
    std::apply([](auto&... o) { (secure_wipe(&o, sizeof(o)), ...); }, objs_);
  }

 private:
  std::tuple<T&...> objs_;
};

// Hides a value from the optimiser so that masks stay masks.
inline std::uint8_t value_barrier(std::uint8_t x) {
#if defined(__GNUC__)
  // The empty asm makes the compiler treat x as changed, so it cannot turn the mask arithmetic
  // back into a branch.
  __asm__ volatile("" : "+r"(x));
#endif
  return x;
}

void hash_h(BytesView data, std::uint8_t* out) {
  Sha3_256 h;
  h.absorb(data);
  h.finish(std::span<std::uint8_t, 32>(out, 32));
}

// G(a || b) split into its two halves.
void hash_g(BytesView a, BytesView b, Seed& first, Seed& second) {
  Sha3_512 g;
  g.absorb(a);
  g.absorb(b);
  std::array<std::uint8_t, 64> out;
  g.finish(out);
  std::copy_n(out.begin(), 32, first.begin());
  std::copy_n(out.begin() + 32, 32, second.begin());
  secure_wipe(out.data(), out.size());
}

// ---- K-PKE ----

// A key pair's working state: what decapsulation needs, decoded.
struct Expanded {
  // s and t are in the NTT domain. h holds H(ek), and z is the implicit-rejection seed.
  PolyVec s;  // secret, NTT domain
  PolyVec t;  // NTT domain
  Matrix a;
  Seed rho;
  Seed h;
  Seed z;
};

// Only s and z are wiped. The other fields are derived from the public key.
void wipe_expanded(Expanded& k) {
  secure_wipe(&k.s, sizeof(k.s));
  secure_wipe(&k.z, sizeof(k.z));
}

void pke_encrypt(const PolyVec& t, const Matrix& a, const Seed& m, const Seed& r, std::uint8_t* c) {
  PolyVec y, e1, u;
  Poly e2, v, mu;
  WipeAll wipe(y, e1, u, e2, v, mu);
  // n continues across y (0..2), e1 (3..5) and e2 (6), giving each sample its own PRF output.
  std::uint8_t n = 0;
  for (auto& p : y) sample_cbd(r, n++, p);
  for (auto& p : e1) sample_cbd(r, n++, p);
  sample_cbd(r, n++, e2);
  for (auto& p : y) ntt(p);
  for (int i = 0; i < kK; ++i) {
    // Column i of A, which is the transpose the header layout note implies.
    inner_product(u[i], {&a[0][i], &a[1][i], &a[2][i]}, y);
    inv_ntt(u[i]);
    add(u[i], e1[i]);
  }
  inner_product(v, {&t[0], &t[1], &t[2]}, y);
  inv_ntt(v);
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint32_t bit = (m[i / 8] >> (i % 8)) & 1;
    // The mask is all-ones for bit 1 and zero for bit 0, giving 1665 or 0.
    mu[i] = static_cast<std::uint16_t>((0u - bit) & decompress(1, 1));
  }
  add(v, e2);
  add(v, mu);
  for (int i = 0; i < kK; ++i) {
    for (auto& x : u[i]) x = static_cast<std::uint16_t>(compress(x, kDu));
    // Each u polynomial takes 320 bytes at offset 320 * i.
    byte_encode(u[i], kDu, c + 32 * kDu * i);
  }
  for (auto& x : v) x = static_cast<std::uint16_t>(compress(x, kDv));
  byte_encode(v, kDv, c + kCtUSize);
}

void pke_decrypt(const PolyVec& s, const std::uint8_t* c, Seed& m) {
  PolyVec u;
  Poly v, w;
  WipeAll wipe(u, v, w);
  for (int i = 0; i < kK; ++i) {
    byte_decode(c + 32 * kDu * i, kDu, u[i]);
    for (auto& x : u[i]) x = static_cast<std::uint16_t>(decompress(x, kDu));
    ntt(u[i]);
  }
  // w = s^T u in the NTT domain, brought back by inv_ntt.
  inner_product(w, {&s[0], &s[1], &s[2]}, u);
  inv_ntt(w);
  byte_decode(c + kCtUSize, kDv, v);
  for (auto& x : v) x = static_cast<std::uint16_t>(decompress(x, kDv));
  sub(v, w);
  m.fill(0);
  // v - w rounds to 1 near q/2 and to 0 near 0 or q.
  for (std::size_t i = 0; i < 256; ++i) m[i / 8] |= static_cast<std::uint8_t>(compress(v[i], 1) << (i % 8));
}

// KeyGen_internal up to the point where the keys would be serialised.
void expand_seeds(BytesView d, BytesView z, Expanded& k) {
  Seed sigma;
  PolyVec e;
  WipeAll wipe(sigma, e);
  const std::uint8_t kk = kK;
  // The G input is d followed by the single byte k = 3.
  hash_g(d, BytesView(&kk, 1), k.rho, sigma);
  expand_matrix(k.rho.data(), k.a);
  std::uint8_t n = 0;
  // n runs 0..2 for s and 3..5 for e.
  for (auto& p : k.s) sample_cbd(sigma, n++, p);
  for (auto& p : e) sample_cbd(sigma, n++, p);
  for (auto& p : k.s) ntt(p);
  for (auto& p : e) ntt(p);
  for (int i = 0; i < kK; ++i) {
    // Rows of A, not transposed, so that t = A s + e.
    inner_product(k.t[i], {&k.a[i][0], &k.a[i][1], &k.a[i][2]}, k.s);
    add(k.t[i], e[i]);
  }
  // Copies z into k.z; its 32-byte length is checked by each caller.
  std::copy(z.begin(), z.end(), k.z.begin());
}

void encode_ek(const Expanded& k, std::uint8_t* ek) {
  for (int i = 0; i < kK; ++i) byte_encode(k.t[i], 12, ek + kPolyBytes * i);
  // ek is the three 12-bit t encodings (1152 bytes) followed by rho (32 bytes).
  std::copy(k.rho.begin(), k.rho.end(), ek + kK * kPolyBytes);
}

// Decaps_internal: the re-encryption is compared and the key chosen without
// branching on the outcome.
SecretBytes decaps_expanded(const Expanded& k, BytesView c) {
  Seed m, kp, r;
  std::array<std::uint8_t, kCiphertextSize> c2;
  WipeAll wipe(m, kp, r, c2);
  // Decrypts to m', then splits G(m' || h) into the candidate key and the re-encryption
  // randomness.
  pke_decrypt(k.s, c.data(), m);
  hash_g(m, k.h, kp, r);
  SecretBytes out(kSharedSecretSize);
  {
    Shake256 j;
    j.absorb(k.z);
    j.absorb(c);
    // The rejection key J(z || c) is always computed, so the work does not depend on whether c is
    // valid.
    j.squeeze(out.span());
  }
  pke_encrypt(k.t, k.a, m, r, c2.data());
  std::uint8_t diff = 0;
  // ORs every byte difference with no early exit.
  for (std::size_t i = 0; i < kCiphertextSize; ++i) diff |= static_cast<std::uint8_t>(c[i] ^ c2[i]);
  // 0xff when the ciphertexts agree, else 0.
  const std::uint8_t keep = value_barrier(static_cast<std::uint8_t>((std::uint32_t{diff} - 1) >> 8));
  for (std::size_t i = 0; i < kSharedSecretSize; ++i)
    out[i] = static_cast<std::uint8_t>((kp[i] & keep) | (out[i] & static_cast<std::uint8_t>(~keep)));
  return out;
}

}  // namespace

CryptoResult<KeyPair> key_gen_internal(BytesView d, BytesView z) {
  if (d.size() != kSeedSize || z.size() != kSeedSize) return crypto_fail("bad ML-KEM seed length");
  Expanded k;
  expand_seeds(d, z, k);
  // dk is s (1152 bytes) || ek (1184) || H(ek) (32) || z (32).
  KeyPair kp{Bytes(kEncapsulationKeySize), SecretBytes(kDecapsulationKeySize)};
  encode_ek(k, kp.encapsulation_key.data());
  std::uint8_t* dk = kp.decapsulation_key.data();
  for (int i = 0; i < kK; ++i) byte_encode(k.s[i], 12, dk + kPolyBytes * i);
  std::copy(kp.encapsulation_key.begin(), kp.encapsulation_key.end(), dk + kPkeSecretSize);
  hash_h(kp.encapsulation_key, dk + kPkeSecretSize + kEncapsulationKeySize);
  std::copy(z.begin(), z.end(), dk + kPkeSecretSize + kEncapsulationKeySize + 32);
  wipe_expanded(k);
  return kp;
}

CryptoResult<KeyPair> key_gen(RandomSource& rng) {
  SecretBytes seeds(2 * kSeedSize);
  rng.fill(seeds.span());
  // The first 32 random bytes are d and the next 32 are z.
  return key_gen_internal(seeds.view().first(kSeedSize), seeds.view().subspan(kSeedSize));
}

bool encapsulation_key_valid(BytesView ek) {
  if (ek.size() != kEncapsulationKeySize) return false;
  Poly t;
  for (int i = 0; i < kK; ++i) {
    byte_decode(ek.data() + kPolyBytes * i, 12, t);
    // Every decoded 12-bit value must be below q. The trailing rho bytes are not checked.
    for (auto c : t)
      if (c >= kQ) return false;
  }
  return true;
}

bool decapsulation_key_valid(BytesView dk) {
  if (dk.size() != kDecapsulationKeySize) return false;
  std::array<std::uint8_t, 32> h;
  hash_h(dk.subspan(kPkeSecretSize, kEncapsulationKeySize), h.data());
  // Only the embedded H(ek) is checked. The s coefficients are reduced later by decode12_reduced.
  return equal_ct(h, dk.subspan(kPkeSecretSize + kEncapsulationKeySize, 32));
}

CryptoResult<Encapsulation> encaps_internal(BytesView ek, BytesView m) {
  if (m.size() != kSeedSize) return crypto_fail("bad ML-KEM randomness length");
  if (!encapsulation_key_valid(ek)) return crypto_fail("invalid ML-KEM encapsulation key");
  PolyVec t;
  Matrix a;
  // t is decoded from ek, and rho is read from offset 1152.
  for (int i = 0; i < kK; ++i) byte_decode(ek.data() + kPolyBytes * i, 12, t[i]);
  expand_matrix(ek.data() + kK * kPolyBytes, a);
  Seed msg, h, key, r;
  WipeAll wipe(msg, key, r);
  std::copy(m.begin(), m.end(), msg.begin());
  hash_h(ek, h.data());
  // G(m || H(ek)) gives the shared key directly as its first half and r as its second.
  hash_g(msg, h, key, r);
  Encapsulation out{SecretBytes(BytesView(key)), Bytes(kCiphertextSize)};
  pke_encrypt(t, a, msg, r, out.ciphertext.data());
  return out;
}

CryptoResult<Encapsulation> encaps(BytesView ek, RandomSource& rng) {
  Seed m;
  // The random message is wiped when encaps returns, after encaps_internal has used it.
  WipeAll wipe(m);
  rng.fill(m);
  return encaps_internal(ek, m);
}

CryptoResult<SecretBytes> decaps(BytesView dk, BytesView c) {
  if (c.size() != kCiphertextSize) return crypto_fail("bad ML-KEM ciphertext length");
  if (!decapsulation_key_valid(dk)) return crypto_fail("invalid ML-KEM decapsulation key");
  Expanded k;
  // s, t and rho come from dk and its embedded ek. h and z follow the ek.
  for (int i = 0; i < kK; ++i) decode12_reduced(dk.data() + kPolyBytes * i, k.s[i]);
  const std::uint8_t* ek = dk.data() + kPkeSecretSize;
  for (int i = 0; i < kK; ++i) decode12_reduced(ek + kPolyBytes * i, k.t[i]);
  expand_matrix(ek + kK * kPolyBytes, k.a);
  std::copy_n(ek + kEncapsulationKeySize, 32, k.h.begin());
  std::copy_n(ek + kEncapsulationKeySize + 32, 32, k.z.begin());
  SecretBytes out = decaps_expanded(k, c);
  wipe_expanded(k);
  return out;
}

CryptoResult<SecretBytes> decaps_from_seed(BytesView d, BytesView z, BytesView c) {
  if (d.size() != kSeedSize || z.size() != kSeedSize) return crypto_fail("bad ML-KEM seed length");
  if (c.size() != kCiphertextSize) return crypto_fail("bad ML-KEM ciphertext length");
  Expanded k;
  expand_seeds(d, z, k);
  std::array<std::uint8_t, kEncapsulationKeySize> ek;
  encode_ek(k, ek.data());
  // h is recomputed from the re-encoded ek, because no stored copy exists when starting from
  // seeds.
  hash_h(ek, k.h.data());
  SecretBytes out = decaps_expanded(k, c);
  wipe_expanded(k);
  return out;
}

}  // namespace lumafen::mlkem768
