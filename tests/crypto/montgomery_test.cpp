/*
 * Checks the Montgomery arithmetic class against OpenSSL's modular multiplication and
 * exponentiation over many modulus sizes and shapes, including operands equal to or above the
 * modulus. create builds one object per modulus, and each product, power and below_modulus check
 * reuses it. The last tests check below_modulus at its boundaries, and check that create refuses
 * unusable moduli while multiply and power refuse bad operands.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <algorithm>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/montgomery.h"

namespace lumafen {
namespace {

// Copies the secret's bytes out so EXPECT_EQ can compare them with plain Bytes.
Bytes plain(const SecretBytes& s) { return Bytes(s.view().begin(), s.view().end()); }

// 8 * (len - 1) + bits_in_top_byte bits, with the top bit forced to one and the bottom bit to odd,
// give an odd value exactly len bytes long; for example, (9, 1) gives 65 bits and a top byte of
// 0x01.
Bn random_odd_bytes(std::size_t len, int bits_in_top_byte) {
  Bn m = bn_new();
  EXPECT_TRUE(BN_rand(m.get(), static_cast<int>(8 * (len - 1)) + bits_in_top_byte, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
  return m;
}

// Any value of len bytes, so operands may be at or above the modulus.
Bytes random_below_2k(std::size_t len) {
  Bn v = bn_new();
  EXPECT_TRUE(BN_rand(v.get(), static_cast<int>(8 * len), BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
  return *bn_to(v.get(), len);
}

// Products and powers against OpenSSL, for moduli that fill their top word
// and moduli that end anywhere inside it, with operands at or above n too.
TEST(Montgomery, MatchesOpenSsl) {
  BnCtx ctx(BN_CTX_new());
  const std::vector<std::pair<std::size_t, int>> shapes = {{1, 2}, {1, 8},   {8, 8},   {9, 1},   {16, 7},
                                                           {64, 8}, {256, 8}, {257, 1}, {257, 8}, {384, 8},
                                                           {511, 3}, {512, 8}};
  const std::vector<Bytes> exponents = {{0x01}, {0x03}, {0x01, 0x00, 0x01}, {0x00, 0x11}, Bytes(40, 0xa7)};
  std::vector<Bytes> moduli;
  for (const auto& [len, top_bits] : shapes) {
    Bn n = random_odd_bytes(len, top_bits);
    // create refuses the modulus 1, so it is kept out of the list.
    if (!BN_is_word(n.get(), 1)) moduli.push_back(*bn_to(n.get(), len));
  }
  // Moduli that are 1 or -1 mod 2^64, just above a power of 2^64 and all ones.
  Bytes above(33, 0), ones(32, 0xff), low_one = random_below_2k(40);
  // above is 2^256 + 1, ones is 2^256 - 1, which is -1 mod 2^64, and low_one has its top bit set
  // and its low 8 bytes equal to 1, so it is 1 mod 2^64.
  above.front() = 0x01;
  above.back() = 0x01;
  low_one.front() |= 0x80;
  std::fill(low_one.end() - 8, low_one.end(), 0);
  low_one.back() = 0x01;
  moduli.insert(moduli.end(), {above, ones, low_one});
  for (const Bytes& nb : moduli) {
    const std::size_t len = nb.size();
    Bn n = bn_from(nb);
    auto mont = Montgomery::create(nb);
    ASSERT_TRUE(mont) << len;
    ASSERT_EQ(mont->size(), len);
    for (int round = 0; round < 4; ++round) {
      Bytes a = random_below_2k(len), b = random_below_2k(len);
      if (round == 1) a = nb;                 // n itself
      if (round == 2) b = Bytes(len, 0xff);   // the largest value of the width
      if (round == 3) a = b = Bytes(len, 0xff);  // both operands at or above n
      Bn ab = bn_from(a), bb = bn_from(b), want = bn_new();
      ASSERT_TRUE(BN_mod_mul(want.get(), ab.get(), bb.get(), n.get(), ctx.get()));
      EXPECT_EQ(plain(mont->multiply(a, b)), *bn_to(want.get(), len)) << len << " bytes, round " << round;
      for (const Bytes& e : exponents) {
        Bn eb = bn_from(e);
        ASSERT_TRUE(BN_mod_exp(want.get(), ab.get(), eb.get(), n.get(), ctx.get()));
        EXPECT_EQ(plain(mont->power(a, e)), *bn_to(want.get(), len)) << len << " bytes, exponent of " << e.size();
      }
      // Must agree with a direct comparison, including round 1, where a equals n.
      EXPECT_EQ(mont->below_modulus(a), BN_cmp(ab.get(), n.get()) < 0);
    }
  }
}

TEST(Montgomery, BelowModulusAtTheEdges) {
  // n is 2^64 + 1 in 9 bytes, so n, n - 1 and n + 1 differ only in the last byte.
  const Bytes n = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  auto mont = Montgomery::create(n);
  ASSERT_TRUE(mont);
  Bytes v = n;
  EXPECT_FALSE(mont->below_modulus(v));
  v.back() = 0x00;
  EXPECT_TRUE(mont->below_modulus(v));
  v.back() = 0x02;
  EXPECT_FALSE(mont->below_modulus(v));
  EXPECT_TRUE(mont->below_modulus(Bytes(9, 0)));
  // An operand must be exactly the modulus's length.
  EXPECT_FALSE(mont->below_modulus(Bytes(8, 0))) << "wrong length";
}

TEST(Montgomery, RefusesModuliItCannotServe) {
  EXPECT_FALSE(Montgomery::create(Bytes{}));
  EXPECT_FALSE(Montgomery::create(Bytes{0x01}));
  EXPECT_FALSE(Montgomery::create(Bytes{0x04}));
  // The modulus must have no leading zero byte, unlike the rule for mod_inverse_ct.
  EXPECT_FALSE(Montgomery::create(Bytes{0x00, 0x05})) << "leading zero byte";
  Bytes big(513, 0xff);
  EXPECT_FALSE(Montgomery::create(big));
  big.pop_back();
  // 512 bytes of 0xff is odd and within the size limit, so it is accepted.
  EXPECT_TRUE(Montgomery::create(big));
  auto mont = Montgomery::create(Bytes{0x03});
  ASSERT_TRUE(mont);
  // A bad operand gives an empty result, not a failed optional.
  EXPECT_TRUE(mont->multiply(Bytes{1, 2}, Bytes{1}).empty()) << "wrong length";
  EXPECT_TRUE(mont->power(Bytes{2}, Bytes{0x00}).empty()) << "zero exponent";
  EXPECT_TRUE(mont->power(Bytes{2}, Bytes{}).empty()) << "empty exponent";
}

}  // namespace
}  // namespace lumafen
