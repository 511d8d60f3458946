#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <tuple>
#include <utility>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/modular_inverse.h"

namespace lumafen {
namespace {

struct Ctx {
  BnCtx ctx{BN_CTX_new()};
};

Bytes bytes_of(const BIGNUM* v, std::size_t len) { return *bn_to(v, len); }

// OpenSSL's answer, as the reference.
std::optional<Bytes> reference_inverse(const BIGNUM* x, const BIGNUM* m, std::size_t len) {
  Ctx c;
  Bn inv = bn_new();
  if (!BN_mod_inverse(inv.get(), x, m, c.ctx.get())) return std::nullopt;
  return bytes_of(inv.get(), len);
}

Bn random_odd(int bits) {
  Bn m = bn_new();
  EXPECT_TRUE(BN_rand(m.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
  return m;
}

void expect_matches_reference(const BIGNUM* x, const BIGNUM* m) {
  const std::size_t len = static_cast<std::size_t>(BN_num_bytes(m));
  const auto got = mod_inverse_ct(bytes_of(x, len), bytes_of(m, len));
  const auto want = reference_inverse(x, m, len);
  ASSERT_EQ(got.has_value(), want.has_value()) << "x=" << BN_bn2hex(x) << " m=" << BN_bn2hex(m);
  if (want) {
    EXPECT_EQ(Bytes(got->view().begin(), got->view().end()), *want);
  }
}

// Sizes around the 62-bit limbs and the 8-bit bytes, the RSA sizes, and the
// largest modulus taken.
TEST(ModularInverse, MatchesOpenSslOnRandomInputs) {
  const int sizes[] = {2, 3, 7, 8, 9, 45, 46, 47, 60, 61, 62, 63, 64, 65, 123, 124, 125, 126, 127, 128,
                       255, 256, 1023, 1024, 2047, 2048, 2049, 3072, 4095, 4096};
  for (int bits : sizes) {
    for (int round = 0; round < 6; ++round) {
      Bn m = random_odd(bits);
      Bn x = bn_new();
      ASSERT_TRUE(BN_rand_range(x.get(), m.get()));
      expect_matches_reference(x.get(), m.get());
    }
  }
}

// Every x for every odd modulus below 2^10, against a plain extended Euclid.
TEST(ModularInverse, ExhaustiveForSmallModuli) {
  for (unsigned m = 3; m < 1024; m += 2) {
    const Bytes mb = {static_cast<std::uint8_t>(m >> 8), static_cast<std::uint8_t>(m)};
    for (unsigned x = 0; x < m; ++x) {
      long r0 = m, r1 = x, t0 = 0, t1 = 1;
      while (r1) {
        const long k = r0 / r1;
        std::tie(r0, r1) = std::pair(r1, r0 - k * r1);
        std::tie(t0, t1) = std::pair(t1, t0 - k * t1);
      }
      const auto got = mod_inverse_ct(Bytes{static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x)}, mb);
      ASSERT_EQ(got.has_value(), r0 == 1) << x << " mod " << m;
      if (got) {
        const unsigned want = static_cast<unsigned>((t0 % static_cast<long>(m) + m) % m);
        ASSERT_EQ((*got)[0] * 256u + (*got)[1], want) << x << " mod " << m;
      }
    }
  }
}

// Ends of the range and values whose divsteps run longest or shortest.
TEST(ModularInverse, EdgeValues) {
  Ctx c;
  for (int bits : {64, 2048, 4096}) {
    Bn m = random_odd(bits);
    std::vector<Bn> xs;
    auto add = [&](auto&& make) {
      Bn v = bn_new();
      make(v.get());
      xs.push_back(std::move(v));
    };
    add([](BIGNUM* v) { BN_one(v); });
    add([](BIGNUM* v) { BN_set_word(v, 2); });
    add([&](BIGNUM* v) { BN_sub(v, m.get(), BN_value_one()); });  // -1
    add([&](BIGNUM* v) {
      BN_copy(v, m.get());
      BN_sub_word(v, 2);
    });
    add([&](BIGNUM* v) {  // the largest power of two below m
      BN_one(v);
      BN_lshift(v, v, bits - 1);
    });
    add([&](BIGNUM* v) { BN_rshift1(v, m.get()); });  // (m - 1) / 2
    for (const auto& x : xs) expect_matches_reference(x.get(), m.get());
  }
}

// Consecutive Fibonacci numbers make Euclid-like reductions run longest.
TEST(ModularInverse, ConsecutiveFibonacciNumbers) {
  Ctx c;
  Bn a = bn_new(), b = bn_new(), t = bn_new();
  BN_zero(a.get());
  BN_one(b.get());
  int checked = 0;
  for (int k = 1; BN_num_bits(b.get()) <= 4096; ++k) {
    // (a, b) = (F(k-1), F(k))
    if (BN_is_odd(b.get()) && BN_num_bits(b.get()) >= 2 && k % 37 == 0) {
      expect_matches_reference(a.get(), b.get());
      ++checked;
    }
    ASSERT_TRUE(BN_add(t.get(), a.get(), b.get()));
    std::swap(a, b);
    std::swap(b, t);
  }
  EXPECT_GT(checked, 50);
}

TEST(ModularInverse, SharedFactorsHaveNoInverse) {
  Ctx c;
  Bn p = bn_new(), q = bn_new(), m = bn_new();
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 1024, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(BN_generate_prime_ex(q.get(), 1024, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(BN_mul(m.get(), p.get(), q.get(), c.ctx.get()));
  const std::size_t len = static_cast<std::size_t>(BN_num_bytes(m.get()));
  Bn multiple = bn_new();
  BN_copy(multiple.get(), p.get());
  ASSERT_TRUE(BN_mul_word(multiple.get(), 12345));
  const std::vector<const BIGNUM*> xs = {BN_value_one(), p.get(), q.get(), multiple.get()};
  for (const BIGNUM* x : xs) {
    const bool unit = BN_is_one(x);
    EXPECT_EQ(mod_inverse_ct(bytes_of(x, len), bytes_of(m.get(), len)).has_value(), unit);
  }
  EXPECT_FALSE(mod_inverse_ct(Bytes(len, 0), bytes_of(m.get(), len)));
  // A small modulus with a shared factor: 21 and 14.
  EXPECT_FALSE(mod_inverse_ct(Bytes{14}, Bytes{21}));
  EXPECT_TRUE(mod_inverse_ct(Bytes{13}, Bytes{21}));
}

TEST(ModularInverse, RefusesInputsOutsideItsRules) {
  const Bytes m = {0x01, 0x01};  // 257
  EXPECT_FALSE(mod_inverse_ct(Bytes{0x01, 0x01}, m)) << "x equal to m";
  EXPECT_FALSE(mod_inverse_ct(Bytes{0x01, 0x02}, m)) << "x above m";
  EXPECT_FALSE(mod_inverse_ct(Bytes{0x05}, m)) << "lengths differ";
  EXPECT_FALSE(mod_inverse_ct(Bytes{0x05}, Bytes{0x08})) << "even modulus";
  EXPECT_FALSE(mod_inverse_ct(Bytes{0x00}, Bytes{0x01})) << "modulus one";
  EXPECT_FALSE(mod_inverse_ct(Bytes{}, Bytes{})) << "empty";
  Bytes big(513, 0xff);
  EXPECT_FALSE(mod_inverse_ct(Bytes(513, 0x01), big)) << "above 4096 bits";
  Bytes padded_m(527, 0), padded_x(527, 0);
  padded_m.back() = 5;
  padded_x.back() = 2;
  EXPECT_FALSE(mod_inverse_ct(padded_x, padded_m)) << "a small modulus in more than 512 bytes";
  // x above m only in bytes above m's top bit: m = 5 in 8 bytes, x = 2^62 + 3.
  EXPECT_FALSE(mod_inverse_ct(Bytes{0x40, 0, 0, 0, 0, 0, 0, 0x03}, Bytes{0, 0, 0, 0, 0, 0, 0, 0x05}));
  // The same with no zero byte, where 8 * length exceeds m's bits by more
  // than a limb: m = 2^120 + 1 in 16 bytes, x = 2^124 + 3.
  Bytes m120(16, 0), x124(16, 0);
  m120[0] = 0x01;
  m120[15] = 0x01;
  x124[0] = 0x10;
  x124[15] = 0x03;
  EXPECT_FALSE(mod_inverse_ct(x124, m120));
  x124[0] = 0x00;  // now 3 < m: an inverse exists
  EXPECT_TRUE(mod_inverse_ct(x124, m120));
  // Leading zero bytes in m are allowed and keep the output length.
  const auto inv = mod_inverse_ct(Bytes{0x00, 0x00, 0x02}, Bytes{0x00, 0x00, 0x05});
  ASSERT_TRUE(inv);
  EXPECT_EQ(Bytes(inv->view().begin(), inv->view().end()), (Bytes{0x00, 0x00, 0x03}));
}

}  // namespace
}  // namespace lumafen
