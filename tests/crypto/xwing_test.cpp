/*
 * Tests the X-Wing KEM against published JSON vectors, then checks behaviour the vectors do not
 * cover: a changed ciphertext, an all-zero X25519 result, malformed sizes and keys, and seed
 * derivation. FixedRandom feeds a vector's eseed to the randomized encapsulate so its output can
 * be compared with encapsulate_derand.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "crypto/keccak.h"
#include "crypto/mlkem768.h"
#include "crypto/xwing.h"
#include "support/kem_vectors.h"

namespace lumafen {
namespace {

using test::hex_field;

// Hands out a fixed byte string, then zeros.
class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(Bytes b) : b_(std::move(b)) {}
  void fill(std::span<std::uint8_t> out) override {
    // pos_ persists across calls, so successive fills continue through the string; once it runs
    // out, the rest is zeros.
    for (auto& x : out) x = pos_ < b_.size() ? b_[pos_++] : 0;
  }

 private:
  Bytes b_;
  std::size_t pos_ = 0;
};

TEST(XWing, DraftVectors) {
  const auto j = test::load_json("xwing/xwing-test-vectors.json");
  ASSERT_EQ(j.size(), 3u);
  for (const auto& v : j) {
    const Bytes seed = hex_field(v, "seed"), pk = hex_field(v, "pk"), ct = hex_field(v, "ct"),
                ss = hex_field(v, "ss"), eseed = hex_field(v, "eseed");
    // The vectors' secret key equals the seed, which is why decapsulate takes the seed.
    ASSERT_EQ(hex_field(v, "sk"), seed);
    auto got_pk = xwing::public_key_from_seed(seed);
    ASSERT_TRUE(got_pk);
    EXPECT_EQ(*got_pk, pk);
    auto enc = xwing::encapsulate_derand(pk, eseed);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->ciphertext, ct);
    EXPECT_EQ(to_bytes(enc->shared_secret.view()), ss);
    FixedRandom rng(eseed);
    auto enc_rng = xwing::encapsulate(pk, rng);
    // A matching ciphertext shows that encapsulate draws exactly the eseed bytes, in order.
    ASSERT_TRUE(enc_rng);
    EXPECT_EQ(enc_rng->ciphertext, ct);
    auto dec = xwing::decapsulate(seed, ct);
    ASSERT_TRUE(dec);
    EXPECT_EQ(to_bytes(dec->view()), ss);
  }
}

TEST(XWing, WrongCiphertextGivesAnotherSecret) {
  const Bytes seed(32, 9), eseed(64, 4);
  auto pk = xwing::public_key_from_seed(seed);
  ASSERT_TRUE(pk);
  auto enc = xwing::encapsulate_derand(*pk, eseed);
  ASSERT_TRUE(enc);
  // Byte 10 lies in the ML-KEM ciphertext and the last byte in the X25519 part that follows it;
  // decapsulation still returns a secret, but a different one.
  for (std::size_t pos : {std::size_t{10}, xwing::kCiphertextSize - 1}) {
    Bytes bad = enc->ciphertext;
    bad[pos] ^= 1;
    auto dec = xwing::decapsulate(seed, bad);
    ASSERT_TRUE(dec);
    EXPECT_NE(to_bytes(dec->view()), to_bytes(enc->shared_secret.view()));
  }
}

// An all-zero X25519 result is used as it is, on both sides.
TEST(XWing, AllZeroX25519ResultIsCombinedAsItIs) {
  auto pk = xwing::public_key_from_seed(Bytes(32, 9));
  ASSERT_TRUE(pk);
  // The X25519 public key follows the ML-KEM encapsulation key, so zeroing it makes the X25519
  // shared secret all zeros.
  std::fill(pk->begin() + mlkem768::kEncapsulationKeySize, pk->end(), 0);
  const Bytes eseed(64, 4);
  auto enc = xwing::encapsulate_derand(*pk, eseed);
  ASSERT_TRUE(enc);
  // Recomputes the ML-KEM half from the first 32 bytes of eseed.
  auto m = mlkem768::encaps_internal(BytesView(*pk).first(mlkem768::kEncapsulationKeySize), BytesView(eseed).first(32));
  ASSERT_TRUE(m);
  const BytesView ct_x = BytesView(enc->ciphertext).subspan(mlkem768::kCiphertextSize);
  const Bytes zeros(32, 0), label = test::unhex("5c2e2f2f5e5c");
  // The expected secret is SHA3-256 over the ML-KEM secret, the zero X25519 secret, the X25519
  // ciphertext, the zero X25519 public key and the label.
  EXPECT_EQ(to_bytes(enc->shared_secret.view()), sha3_256(concat({m->shared_secret, zeros, ct_x, zeros, label})));

  // Decapsulating a low-order ephemeral key succeeds too.
  Bytes ct = enc->ciphertext;
  std::fill(ct.begin() + mlkem768::kCiphertextSize, ct.end(), 0);
  EXPECT_TRUE(xwing::decapsulate(Bytes(32, 9), ct));
}

TEST(XWing, RefusesMalformedInputs) {
  auto pk = xwing::public_key_from_seed(Bytes(32, 9));
  ASSERT_TRUE(pk);
  const Bytes eseed(64, 4);
  // Each input below is one byte too short or too long.
  EXPECT_FALSE(xwing::public_key_from_seed(Bytes(31, 9)));
  EXPECT_FALSE(xwing::encapsulate_derand(BytesView(*pk).first(1215), eseed));
  EXPECT_FALSE(xwing::encapsulate_derand(*pk, Bytes(63, 4)));
  EXPECT_FALSE(xwing::decapsulate(Bytes(32, 9), Bytes(1119, 0)));
  EXPECT_FALSE(xwing::decapsulate(Bytes(33, 9), Bytes(1120, 0)));
  // First ML-KEM coefficient set to 4095: the modulus check refuses the key.
  Bytes bad = *pk;
  // ML-KEM packs coefficients in 12 bits, so byte 0 and the low nibble of byte 1 hold the first
  // coefficient.
  bad[0] = 0xff;
  bad[1] |= 0x0f;
  EXPECT_FALSE(xwing::encapsulate_derand(bad, eseed));
}

TEST(XWing, DeriveSeedIsShake256) {
  const Bytes ikm = test::unhex("000102030405");
  // derive_seed must equal the first 32 bytes of SHAKE256 over the input.
  EXPECT_EQ(to_bytes(xwing::derive_seed(ikm).view()), shake256(ikm, 32));
  EXPECT_EQ(xwing::derive_seed(ikm).size(), xwing::kSeedSize);
}

}  // namespace
}  // namespace lumafen
