/*
 * Runs each cipher suite, found by id through find_cipher_suite, through the same checks: fixed
 * lengths and hash output, HPKE seal and open with generated and derived key pairs, AEAD round
 * trips and forgeries, signatures, KDF limits and MAC. The three instantiated suites differ only
 * in AEAD key size and in HPKE key and KEM output sizes. Ids outside the table yield null.
 */
#include "crypto/cipher_suite.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/hex.h"

namespace lumafen {
namespace {

// Deterministic bytes, different on every call.
class CountingRandom final : public RandomSource {
 public:
  // The counter persists across calls, so each fill continues the sequence; the bytes depend only
  // on how many were drawn before.
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(next_++ * 131 + 17);
  }

 private:
  std::uint32_t next_ = 0;
};

// The per-suite sizes the tests compare against, keyed by suite id.
struct SuiteCase {
  std::uint16_t id;
  std::size_t aead_key_length;
  std::size_t hpke_public_key_size;
  std::size_t kem_output_size;
};

class SuiteTest : public ::testing::TestWithParam<SuiteCase> {
 protected:
  void SetUp() override {
    // Asserting in SetUp stops each test before suite_ is used if the id is missing.
    suite_ = find_cipher_suite(GetParam().id);
    ASSERT_NE(suite_, nullptr);
  }
  const CipherSuite* suite_ = nullptr;
};

TEST_P(SuiteTest, Parameters) {
  EXPECT_EQ(suite_->id(), GetParam().id);
  EXPECT_EQ(suite_->hash_length(), 32u);
  EXPECT_EQ(suite_->kdf_length(), 32u);
  EXPECT_EQ(suite_->aead_key_length(), GetParam().aead_key_length);
  EXPECT_EQ(suite_->aead_nonce_length(), 12u);
  // All three suites must give the same fixed 32-byte digest of "abc", so they share one hash.
  EXPECT_EQ(hex_encode(suite_->hash(as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_P(SuiteTest, HpkeSealOpenRoundTrip) {
  CountingRandom rng;
  auto kp = suite_->hpke_generate_key_pair(rng);
  ASSERT_TRUE(kp);
  EXPECT_EQ(kp->public_key.size(), GetParam().hpke_public_key_size);
  // Deriving from the private key bytes treats them as input material and gives a different pair.
  // The loop below then seals and opens with it just like the generated pair.
  auto derived = suite_->hpke_derive_key_pair(kp->private_key.view());
  ASSERT_TRUE(derived);
  EXPECT_NE(derived->public_key, kp->public_key);

  const Bytes info = to_bytes(as_bytes("info"));
  const Bytes aad = to_bytes(as_bytes("aad"));
  const Bytes pt = to_bytes(as_bytes("a message for the recipient"));
  for (const auto* pair : {&*kp, &*derived}) {
    auto sealed = suite_->hpke_seal(pair->public_key, info, aad, pt, rng);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->kem_output.size(), GetParam().kem_output_size);
    // The ciphertext is the plaintext plus a 16-byte tag.
    EXPECT_EQ(sealed->ciphertext.size(), pt.size() + 16);
    auto opened = suite_->hpke_open(pair->private_key.view(), sealed->kem_output, info, aad, sealed->ciphertext);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, pt);

    // Changing info, dropping the aad or flipping one ciphertext bit each makes open fail.
    EXPECT_FALSE(suite_->hpke_open(pair->private_key.view(), sealed->kem_output, as_bytes("other"), aad,
                                   sealed->ciphertext));
    EXPECT_FALSE(suite_->hpke_open(pair->private_key.view(), sealed->kem_output, info, {}, sealed->ciphertext));
    Bytes forged = sealed->ciphertext;
    forged[0] ^= 0x80;
    EXPECT_FALSE(suite_->hpke_open(pair->private_key.view(), sealed->kem_output, info, aad, forged));
  }
  // Each seal encapsulates afresh.
  auto a = suite_->hpke_seal(kp->public_key, info, aad, pt, rng);
  auto b = suite_->hpke_seal(kp->public_key, info, aad, pt, rng);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->kem_output, b->kem_output);
}

TEST_P(SuiteTest, AeadRoundTripAndForgery) {
  const Bytes key(suite_->aead_key_length(), 0x42);
  const Bytes nonce(suite_->aead_nonce_length(), 0x24);
  for (std::size_t n : {0u, 1u, 100u}) {
    const Bytes pt(n, 0x5a);
    auto ct = suite_->aead_seal(key, nonce, as_bytes("aad"), pt);
    ASSERT_TRUE(ct);
    ASSERT_EQ(ct->size(), n + 16);
    auto back = suite_->aead_open(key, nonce, as_bytes("aad"), *ct);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, pt);
    Bytes forged = *ct;
    forged.back() ^= 1;
    EXPECT_FALSE(suite_->aead_open(key, nonce, as_bytes("aad"), forged));
    EXPECT_FALSE(suite_->aead_open(key, nonce, as_bytes("aae"), *ct));
  }
  // 15 bytes cannot hold the 16-byte tag, so open must fail.
  EXPECT_FALSE(suite_->aead_open(key, nonce, {}, Bytes(15, 0)));
  // A key one byte short or an 8-byte nonce is refused rather than used.
  EXPECT_FALSE(suite_->aead_seal(Bytes(key.size() - 1, 0), nonce, {}, {}));
  EXPECT_FALSE(suite_->aead_seal(key, Bytes(8, 0), {}, {}));
}

TEST_P(SuiteTest, SignatureAndKdf) {
  auto key = suite_->signature_key_from_seed(Bytes(32, 0x11));
  ASSERT_TRUE(key);
  auto sig = suite_->sign(key->private_key.view(), as_bytes("content"));
  ASSERT_TRUE(sig);
  EXPECT_TRUE(suite_->verify(key->public_key, as_bytes("content"), *sig));
  EXPECT_FALSE(suite_->verify(key->public_key, as_bytes("contend"), *sig));
  // The seed must be exactly 32 bytes; 31 bytes are refused.
  EXPECT_FALSE(suite_->signature_key_from_seed(Bytes(31, 0x11)));

  auto prk = suite_->kdf_extract({}, as_bytes("ikm"));
  EXPECT_EQ(prk.size(), 32u);
  // 255 blocks of 32-byte output is the most expand gives; one byte more is refused.
  EXPECT_TRUE(suite_->kdf_expand(prk.view(), {}, 255 * 32));
  EXPECT_FALSE(suite_->kdf_expand(prk.view(), {}, 255 * 32 + 1));
  // RFC 4231 test case 2.
  EXPECT_EQ(hex_encode(suite_->mac(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

INSTANTIATE_TEST_SUITE_P(Suites, SuiteTest,
                         ::testing::Values(SuiteCase{0x0001, 16, 32, 32}, SuiteCase{0x0003, 32, 32, 32},
                                           SuiteCase{0x004D, 32, 1216, 1120}),
                         [](const auto& info) {
                           // Test names become x followed by the four lowercase hex digits of the
                           // id, such as x004d.
                           char name[16];
                           std::snprintf(name, sizeof name, "x%04x", info.param.id);
                           return std::string(name);
                         });

TEST(CipherSuiteTable, UnknownSuitesAbsent) {
  // Ids between and beyond the listed ones, including 0 and 0xffff, find nothing.
  for (std::uint16_t id : {0x0000, 0x0002, 0x0004, 0x0007, 0xffff}) EXPECT_EQ(find_cipher_suite(id), nullptr) << id;
}

}  // namespace
}  // namespace lumafen
