#include "crypto/modular_inverse.h"

#include <cstdint>

namespace lumafen {

namespace {

// Numbers are signed, in base 2^62: every limb but the top one is in
// [0, 2^62), the top one carries the sign. Only the first `n` limbs are used.
constexpr int kLimbBits = 62;
constexpr std::int64_t kLimbMask = (std::int64_t{1} << kLimbBits) - 1;
constexpr int kMaxLimbs = (kMaxInverseModulusBits + 2 + kLimbBits - 1) / kLimbBits;

using i128 = __int128;
using u128 = unsigned __int128;

struct Num {
  std::int64_t v[kMaxLimbs] = {};
};

// The transition of 62 divsteps, scaled by 2^62:
// (f, g) becomes ((u f + v g) / 2^62, (q f + r g) / 2^62).
struct Matrix {
  std::int64_t u, v, q, r;
};

// Mask of all ones when a is negative.
inline std::int64_t sign_mask(std::int64_t a) { return a >> 63; }

// 62 divsteps on the low bits of f and g, which decide every step: with
// delta > 0 and g odd, (delta, f, g) -> (1 - delta, g, (g - f) / 2); with g
// odd, (1 + delta, f, (g + f) / 2); else (1 + delta, f, g / 2). No branch
// depends on the values.
std::int64_t divsteps_62(std::int64_t delta, std::uint64_t f, std::uint64_t g, Matrix& t) {
  std::uint64_t u = 1, v = 0, q = 0, r = 1;
  for (int i = 0; i < kLimbBits; ++i) {
    const std::uint64_t swap = (0 - (g & 1)) & static_cast<std::uint64_t>(sign_mask(-delta));
    // On a swap: (delta, f, g) -> (-delta, g, -f), and the rows follow.
    delta = (delta ^ static_cast<std::int64_t>(swap)) - static_cast<std::int64_t>(swap);
    std::uint64_t x = (f ^ g) & swap;
    f ^= x;
    g ^= x;
    g = (g ^ swap) - swap;
    x = (u ^ q) & swap;
    u ^= x;
    q ^= x;
    q = (q ^ swap) - swap;
    x = (v ^ r) & swap;
    v ^= x;
    r ^= x;
    r = (r ^ swap) - swap;
    delta += 1;
    // g is odd after every swap, since f always is.
    const std::uint64_t odd = 0 - (g & 1);
    g += f & odd;
    q += u & odd;
    r += v & odd;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  t = Matrix{static_cast<std::int64_t>(u), static_cast<std::int64_t>(v), static_cast<std::int64_t>(q),
             static_cast<std::int64_t>(r)};
  return delta;
}

// (f, g) <- T (f, g) / 2^62; the division is exact. |u| + |v| <= 2^62 and
// |q| + |r| <= 2^62, so no sum overflows 128 bits.
void update_fg(int n, Num& f, Num& g, const Matrix& t) {
  i128 cf = static_cast<i128>(t.u) * f.v[0] + static_cast<i128>(t.v) * g.v[0];
  i128 cg = static_cast<i128>(t.q) * f.v[0] + static_cast<i128>(t.r) * g.v[0];
  cf >>= kLimbBits;
  cg >>= kLimbBits;
  for (int i = 1; i < n; ++i) {
    cf += static_cast<i128>(t.u) * f.v[i] + static_cast<i128>(t.v) * g.v[i];
    cg += static_cast<i128>(t.q) * f.v[i] + static_cast<i128>(t.r) * g.v[i];
    f.v[i - 1] = static_cast<std::int64_t>(cf) & kLimbMask;
    g.v[i - 1] = static_cast<std::int64_t>(cg) & kLimbMask;
    cf >>= kLimbBits;
    cg >>= kLimbBits;
  }
  f.v[n - 1] = static_cast<std::int64_t>(cf);
  g.v[n - 1] = static_cast<std::int64_t>(cg);
}

// a += m when mask is all ones, a += 0 when it is zero.
void add_masked(int n, Num& a, const Num& m, std::int64_t mask) {
  std::int64_t carry = 0;
  for (int i = 0; i < n - 1; ++i) {
    const std::int64_t s = a.v[i] + (m.v[i] & mask) + carry;
    a.v[i] = s & kLimbMask;
    carry = s >> kLimbBits;
  }
  a.v[n - 1] += (m.v[n - 1] & mask) + carry;
}

void subtract(int n, Num& a, const Num& m) {
  std::int64_t carry = 0;
  for (int i = 0; i < n - 1; ++i) {
    const std::int64_t s = a.v[i] - m.v[i] + carry;
    a.v[i] = s & kLimbMask;
    carry = s >> kLimbBits;
  }
  a.v[n - 1] += carry - m.v[n - 1];
}

// a <- -a when mask is all ones.
void negate_masked(int n, Num& a, std::int64_t mask) {
  std::int64_t carry = 0;
  for (int i = 0; i < n - 1; ++i) {
    const std::int64_t s = ((a.v[i] ^ mask) - mask) + carry;
    a.v[i] = s & kLimbMask;
    carry = s >> kLimbBits;
  }
  a.v[n - 1] = ((a.v[n - 1] ^ mask) - mask) + carry;
}

// (d, e) <- T (d, e) / 2^62 mod m, for d and e in (-m, m). Adding md m,
// md in (-2^62, 0], clears the low 62 bits; since |u| + |v| <= 2^62 the
// quotient lies in (-2m, m), and one masked addition of m brings it back
// into (-m, m).
void update_de(int n, Num& d, Num& e, const Matrix& t, const Num& m, std::uint64_t m_inv) {
  const auto low = [&](std::int64_t a, std::int64_t b) {
    const std::uint64_t sum = static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(d.v[0]) +
                              static_cast<std::uint64_t>(b) * static_cast<std::uint64_t>(e.v[0]);
    return -static_cast<std::int64_t>((sum * m_inv) & static_cast<std::uint64_t>(kLimbMask));
  };
  const std::int64_t md = low(t.u, t.v), me = low(t.q, t.r);
  i128 cd = static_cast<i128>(t.u) * d.v[0] + static_cast<i128>(t.v) * e.v[0] + static_cast<i128>(md) * m.v[0];
  i128 ce = static_cast<i128>(t.q) * d.v[0] + static_cast<i128>(t.r) * e.v[0] + static_cast<i128>(me) * m.v[0];
  cd >>= kLimbBits;
  ce >>= kLimbBits;
  for (int i = 1; i < n; ++i) {
    cd += static_cast<i128>(t.u) * d.v[i] + static_cast<i128>(t.v) * e.v[i] + static_cast<i128>(md) * m.v[i];
    ce += static_cast<i128>(t.q) * d.v[i] + static_cast<i128>(t.r) * e.v[i] + static_cast<i128>(me) * m.v[i];
    d.v[i - 1] = static_cast<std::int64_t>(cd) & kLimbMask;
    e.v[i - 1] = static_cast<std::int64_t>(ce) & kLimbMask;
    cd >>= kLimbBits;
    ce >>= kLimbBits;
  }
  d.v[n - 1] = static_cast<std::int64_t>(cd);
  e.v[n - 1] = static_cast<std::int64_t>(ce);
  add_masked(n, d, m, sign_mask(d.v[n - 1]));
  add_masked(n, e, m, sign_mask(e.v[n - 1]));
}

// Big-endian bytes into limbs; the loop depends on the length only.
void from_bytes(BytesView b, int n, Num& out) {
  u128 acc = 0;
  int bits = 0, limb = 0;
  for (std::size_t j = b.size(); j-- > 0;) {
    acc |= static_cast<u128>(b[j]) << bits;
    bits += 8;
    if (bits >= kLimbBits) {
      out.v[limb++] = static_cast<std::int64_t>(acc) & kLimbMask;
      acc >>= kLimbBits;
      bits -= kLimbBits;
    }
  }
  if (limb < n) out.v[limb++] = static_cast<std::int64_t>(acc);
  while (limb < n) out.v[limb++] = 0;
}

// A value in [0, m) as big-endian bytes.
void to_bytes(const Num& a, int n, SecretBytes& out) {
  u128 acc = 0;
  int bits = 0, limb = 0;
  for (std::size_t j = out.size(); j-- > 0;) {
    if (bits < 8) {
      acc |= static_cast<u128>(limb < n ? static_cast<std::uint64_t>(a.v[limb]) : 0) << bits;
      ++limb;
      bits += kLimbBits;
    }
    out[j] = static_cast<std::uint8_t>(acc);
    acc >>= 8;
    bits -= 8;
  }
}

int bit_length(BytesView b) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] == 0) continue;
    int top = 8;
    while (!(b[i] & (1u << (top - 1)))) --top;
    return static_cast<int>((b.size() - i - 1) * 8) + top;
  }
  return 0;
}

// Bernstein and Yang, "Fast constant-time gcd computation and modular
// inversion", Theorem 11.2: this many divsteps bring g to zero for inputs
// below 2^bits.
int divsteps_needed(int bits) { return bits < 46 ? (49 * bits + 80) / 17 : (49 * bits + 57) / 17; }

bool is_one(int n, const Num& a) {
  std::int64_t diff = a.v[0] ^ 1;
  for (int i = 1; i < n; ++i) diff |= a.v[i];
  return diff == 0;
}

bool is_zero(int n, const Num& a) {
  std::int64_t any = 0;
  for (int i = 0; i < n; ++i) any |= a.v[i];
  return any == 0;
}

// Wipes the working numbers on every exit.
struct Workspace {
  Num f, g, d, e, x;
  Matrix t{};
  std::int64_t delta = 1;
  ~Workspace() { secure_wipe(this, sizeof(*this)); }
};

}  // namespace

std::optional<SecretBytes> mod_inverse_ct(BytesView x, BytesView m) {
  const int bits = bit_length(m);
  if (x.size() != m.size() || m.size() > kMaxInverseModulusBits / 8 || bits < 2 || !(m.back() & 1))
    return std::nullopt;
  // Sized by the byte length, not by m's bits, so that no bit of x is lost
  // (x may carry bits above m's top one) and leading zero bytes cannot run
  // past the limb arrays.
  const int n = static_cast<int>((8 * m.size() + 2 + kLimbBits - 1) / kLimbBits);

  Num mod;
  from_bytes(m, n, mod);
  Workspace w;
  from_bytes(x, n, w.x);
  // x < m, decided without a branch on x.
  w.d = w.x;
  subtract(n, w.d, mod);
  if (!sign_mask(w.d.v[n - 1])) return std::nullopt;

  // m^-1 mod 2^64 by Newton's iteration; each round doubles the good bits.
  const std::uint64_t m0 = static_cast<std::uint64_t>(mod.v[0]);
  std::uint64_t m_inv = m0;
  for (int i = 0; i < 5; ++i) m_inv *= 2 - m0 * m_inv;

  // Invariants: f = d x and g = e x (mod m); f stays odd; d, e in (-m, m).
  w.f = mod;
  w.g = w.x;
  w.d = Num{};
  w.e = Num{};
  w.e.v[0] = 1;
  const int batches = (divsteps_needed(bits) + kLimbBits - 1) / kLimbBits;
  for (int i = 0; i < batches; ++i) {
    w.delta = divsteps_62(w.delta, static_cast<std::uint64_t>(w.f.v[0]), static_cast<std::uint64_t>(w.g.v[0]), w.t);
    update_fg(n, w.f, w.g, w.t);
    update_de(n, w.d, w.e, w.t, mod, m_inv);
  }
  // Now g = 0 and f = +-gcd(x, m); with f = -1 the inverse is -d. Either
  // way d lies in (-m, m), and one masked addition makes it [0, m).
  const std::int64_t negative = sign_mask(w.f.v[n - 1]);
  negate_masked(n, w.f, negative);
  negate_masked(n, w.d, negative);
  add_masked(n, w.d, mod, sign_mask(w.d.v[n - 1]));
  if (!is_zero(n, w.g) || !is_one(n, w.f)) return std::nullopt;

  SecretBytes out(m.size());
  to_bytes(w.d, n, out);
  return out;
}

}  // namespace lumafen
