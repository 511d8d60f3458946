#include "crypto/montgomery.h"

#include <openssl/bn.h>

#include <array>

#include "crypto/bignum.h"

namespace lumafen {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

constexpr std::size_t kMaxLimbs = Montgomery::kMaxBytes / 8;

// Big-endian bytes into little-endian limbs; out must be zero and long enough.
void pack(BytesView b, u64* out) {
  for (std::size_t i = 0; i < b.size(); ++i) out[i / 8] |= static_cast<u64>(b[b.size() - 1 - i]) << (8 * (i % 8));
}

}  // namespace

// A value in [0, 2^(64 limbs)); wiped when it goes.
struct Montgomery::Limbs {
  std::array<u64, kMaxLimbs> v{};
  ~Limbs() { secure_wipe(v.data(), sizeof(v)); }
};

std::optional<Montgomery> Montgomery::create(BytesView modulus) {
  if (modulus.empty() || modulus.size() > kMaxBytes || modulus.front() == 0 || !(modulus.back() & 1) ||
      (modulus.size() == 1 && modulus[0] < 3))
    return std::nullopt;
  Montgomery m;
  m.bytes_ = modulus.size();
  const std::size_t limbs = (modulus.size() + 7) / 8;
  m.n_.assign(limbs, 0);
  pack(modulus, m.n_.data());

  // n^-1 mod 2^64 by Newton's iteration (each round doubles the good bits).
  u64 inv = m.n_[0];
  for (int i = 0; i < 6; ++i) inv *= 2 - m.n_[0] * inv;
  m.n0_ = 0 - inv;

  // R^2 mod n from public values only, so OpenSSL's arithmetic may serve.
  BnCtx ctx(BN_CTX_new());
  Bn n = bn_from(modulus), rr = bn_new();
  if (!ctx || !n || !rr || !BN_set_bit(rr.get(), static_cast<int>(128 * limbs)) ||
      !BN_mod(rr.get(), rr.get(), n.get(), ctx.get()))
    return std::nullopt;
  auto rr_bytes = bn_to(rr.get(), modulus.size());
  if (!rr_bytes) return std::nullopt;
  m.rr_.assign(limbs, 0);
  pack(*rr_bytes, m.rr_.data());
  return m;
}

// out = a b R^-1 mod n (coarsely integrated operand scanning). Needs one of a
// and b below n; then the sum stays below 2n and one masked subtraction ends it.
void Montgomery::mont_mul(Limbs& out, const Limbs& a, const Limbs& b) const {
  const std::size_t l = n_.size();
  Limbs t;  // l + 1 words used
  u64 top = 0;
  for (std::size_t i = 0; i < l; ++i) {
    const u64 bi = b.v[i];
    u128 c1 = static_cast<u128>(a.v[0]) * bi + t.v[0];
    const u64 q = static_cast<u64>(c1) * n0_;
    u128 c2 = static_cast<u128>(q) * n_[0] + static_cast<u64>(c1);
    c1 >>= 64;
    c2 >>= 64;
    for (std::size_t j = 1; j < l; ++j) {
      c1 += static_cast<u128>(a.v[j]) * bi + t.v[j];
      c2 += static_cast<u128>(q) * n_[j] + static_cast<u64>(c1);
      t.v[j - 1] = static_cast<u64>(c2);
      c1 >>= 64;
      c2 >>= 64;
    }
    c1 += top;
    c2 += static_cast<u64>(c1);
    t.v[l - 1] = static_cast<u64>(c2);
    top = static_cast<u64>(c1 >> 64) + static_cast<u64>(c2 >> 64);
  }
  // t - n, kept only when it does not borrow past the top word.
  Limbs s;
  u64 borrow = 0;
  for (std::size_t j = 0; j < l; ++j) {
    const u128 d = static_cast<u128>(t.v[j]) - n_[j] - borrow;
    s.v[j] = static_cast<u64>(d);
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  const u64 keep_t = 0 - static_cast<u64>(borrow > top);
  for (std::size_t j = 0; j < l; ++j) out.v[j] = (t.v[j] & keep_t) | (s.v[j] & ~keep_t);
}

void Montgomery::load(BytesView b, Limbs& out) const {
  out.v.fill(0);
  pack(b, out.v.data());
}

SecretBytes Montgomery::store(const Limbs& a) const {
  SecretBytes out(bytes_);
  for (std::size_t i = 0; i < bytes_; ++i) out[bytes_ - 1 - i] = static_cast<std::uint8_t>(a.v[i / 8] >> (8 * (i % 8)));
  return out;
}

SecretBytes Montgomery::multiply(BytesView a, BytesView b) const {
  if (a.size() != bytes_ || b.size() != bytes_) return {};
  Limbs x, y, rr;
  load(a, x);
  load(b, y);
  std::copy(rr_.begin(), rr_.end(), rr.v.begin());
  // (a R^2 R^-1) b R^-1 = a b; a R mod n is below n, as the second product needs.
  mont_mul(x, x, rr);
  mont_mul(x, x, y);
  return store(x);
}

SecretBytes Montgomery::power(BytesView base, BytesView public_exponent) const {
  if (base.size() != bytes_) return {};
  std::size_t first = 0;
  while (first < public_exponent.size() && public_exponent[first] == 0) ++first;
  if (first == public_exponent.size()) return {};
  Limbs b, acc, rr, one;
  load(base, b);
  std::copy(rr_.begin(), rr_.end(), rr.v.begin());
  mont_mul(b, b, rr);  // base R mod n
  acc = b;
  int top_bit = 7;
  while (!(public_exponent[first] & (1u << top_bit))) --top_bit;
  for (std::size_t i = first; i < public_exponent.size(); ++i) {
    for (int bit = (i == first ? top_bit - 1 : 7); bit >= 0; --bit) {
      mont_mul(acc, acc, acc);
      if (public_exponent[i] & (1u << bit)) mont_mul(acc, acc, b);
    }
  }
  one.v[0] = 1;
  mont_mul(acc, acc, one);  // out of Montgomery form
  return store(acc);
}

bool Montgomery::below_modulus(BytesView value) const {
  if (value.size() != bytes_) return false;
  Limbs x;
  load(value, x);
  u64 borrow = 0;
  for (std::size_t j = 0; j < n_.size(); ++j) {
    const u128 d = static_cast<u128>(x.v[j]) - n_[j] - borrow;
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  return borrow != 0;
}

}  // namespace lumafen
