/*
 * Runs the labelled key-derivation, signing and encryption helpers against known answers for each
 * cipher suite in a vector file. The CryptoBasics fixture loads the file once per test. Its each()
 * method walks the file's per-suite objects, looks up the suite and hands that suite's sub-object
 * for one operation to a check lambda. For signing and encryption, the tests also make fresh
 * values, check that they verify or open, and check that a changed label or context is refused.
 */
#include "mls/secrets/mls_crypto.h"

#include <gtest/gtest.h>

#include "mls/support/suite_under_test.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;

// Deterministic bytes for the round trip's ephemeral key.
class CountingRandom final : public RandomSource {
 public:
  // Each call continues the sequence 1, 2, 3, ... from where the last call stopped, and the byte
  // wraps from 255 to 0, so the ephemeral key is the same on every run.
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next_++;
  }

 private:
  std::uint8_t next_ = 1;
};

class CryptoBasics : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = testing::load_vector_file("crypto-basics.cs1-3.json");
    // The file holds one object per suite.
    ASSERT_EQ(file_.size(), 2u);
  }
  template <class F>
  void each(const char* key, F check) {
    for (const auto& v : file_) {
      const auto id = v.at("cipher_suite").get<std::uint16_t>();
      // Tags every failure inside the loop with the suite id, because the same check runs once per
      // suite.
      SCOPED_TRACE("suite " + std::to_string(id));
      const CipherSuite* suite = testing::suite_under_test(id);
      // An ASSERT failing here returns from each(), which skips any later suites in the file.
      ASSERT_NE(suite, nullptr);
      check(*suite, v.at(key));
    }
  }
  nlohmann::json file_;
};

// Every vector sub-object carries its label as a plain string, not hex.
std::string label_of(const nlohmann::json& j) { return j.at("label").get<std::string>(); }

TEST_F(CryptoBasics, RefHash) {
  each("ref_hash", [](const CipherSuite& s, const nlohmann::json& v) {
    auto out = ref_hash(s, label_of(v), hex_field(v, "value"));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, hex_field(v, "out"));
  });
}

TEST_F(CryptoBasics, ExpandWithLabel) {
  each("expand_with_label", [](const CipherSuite& s, const nlohmann::json& v) {
    auto out = expand_with_label(s, hex_field(v, "secret"), label_of(v), hex_field(v, "context"),
                                 v.at("length").get<std::size_t>());
    ASSERT_TRUE(out);
    EXPECT_EQ(to_bytes(out->view()), hex_field(v, "out"));
  });
}

TEST_F(CryptoBasics, DeriveSecret) {
  each("derive_secret", [](const CipherSuite& s, const nlohmann::json& v) {
    auto out = derive_secret(s, hex_field(v, "secret"), label_of(v));
    ASSERT_TRUE(out);
    EXPECT_EQ(to_bytes(out->view()), hex_field(v, "out"));
  });
}

TEST_F(CryptoBasics, DeriveTreeSecret) {
  each("derive_tree_secret", [](const CipherSuite& s, const nlohmann::json& v) {
    auto out = derive_tree_secret(s, hex_field(v, "secret"), label_of(v), v.at("generation").get<std::uint32_t>(),
                                  v.at("length").get<std::size_t>());
    ASSERT_TRUE(out);
    EXPECT_EQ(to_bytes(out->view()), hex_field(v, "out"));
  });
}

TEST_F(CryptoBasics, SignWithLabel) {
  each("sign_with_label", [](const CipherSuite& s, const nlohmann::json& v) {
    const Bytes priv = hex_field(v, "priv"), pub = hex_field(v, "pub"), content = hex_field(v, "content");
    const std::string label = label_of(v);
    // The stored signature must verify before a fresh one is made, so both signing and
    // verification are checked against the known answer.
    EXPECT_TRUE(verify_with_label(s, pub, label, content, hex_field(v, "signature")));
    auto sig = sign_with_label(s, priv, label, content);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(verify_with_label(s, pub, label, content, *sig));
    // The label is bound into the signature.
    EXPECT_FALSE(verify_with_label(s, pub, label + "x", content, *sig));
  });
}

TEST_F(CryptoBasics, EncryptWithLabel) {
  each("encrypt_with_label", [](const CipherSuite& s, const nlohmann::json& v) {
    const Bytes priv = hex_field(v, "priv"), pub = hex_field(v, "pub"), context = hex_field(v, "context");
    const Bytes plaintext = hex_field(v, "plaintext");
    const std::string label = label_of(v);
    // Opening the stored ciphertext checks decryption on its own, before the round trip.
    auto opened = decrypt_with_label(s, priv, label, context, hex_field(v, "kem_output"), hex_field(v, "ciphertext"));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, plaintext);

    CountingRandom rng;
    // With CountingRandom the sealed output is deterministic, but only the round trip is compared,
    // not fixed bytes.
    auto sealed = encrypt_with_label(s, pub, label, context, plaintext, rng);
    ASSERT_TRUE(sealed) << sealed.error().message;
    auto again = decrypt_with_label(s, priv, label, context, sealed->kem_output, sealed->ciphertext);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, plaintext);
    // A different label or context does not open it.
    EXPECT_FALSE(decrypt_with_label(s, priv, label + "x", context, sealed->kem_output, sealed->ciphertext));
    // Swaps the vector's context for an empty one, so the context is expected to be bound into the
    // encryption.
    EXPECT_FALSE(decrypt_with_label(s, priv, label, {}, sealed->kem_output, sealed->ciphertext));
  });
}

TEST(LabelledKdf, RefusesLengthsTheEncodingCannotCarry) {
  const CipherSuite& s = *testing::suite_under_test(1);
  // 0x10000 is the first length that does not fit in 16 bits, so the call must fail rather than
  // truncate the length.
  EXPECT_FALSE(expand_with_label(s, Bytes(32, 1), "x", {}, 0x10000));
  // Suite 1's zero secret is 32 bytes long.
  EXPECT_EQ(zero_secret(s).size(), 32u);
}

}  // namespace
}  // namespace lumafen::mls
