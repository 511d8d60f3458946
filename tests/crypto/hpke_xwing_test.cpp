/*
 * Checks the X-Wing KEM, both directly and inside an HPKE suite, against a vector file for
 * ML-KEM-768 combined with X25519. The first test takes one entry through encapsulation, the key
 * schedule, paired setup, ten seals and opens, and every export. It uses the file's keys because
 * the file's key derivation differs from this code's. The other tests check raw encapsulation and
 * decapsulation for every entry, pin this code's own seed derivation to fixed outputs, and check
 * that inputs of the wrong length are refused.
 */
#include <gtest/gtest.h>

#include "common/hex.h"
#include "crypto/hpke.h"
#include "crypto/support/hpke_vectors.h"
#include "crypto/xwing.h"

namespace lumafen::hpke {
namespace {

using test::hex_field;

// Loaded on the first call into a function-local static that every test here shares.
const nlohmann::json& vectors() {
  static const nlohmann::json all = test::load_hpke_vectors("hpke-pq-xwing-mlkem768x25519.json");
  return all;
}

// The vectors' skRm comes from a labelled DeriveKeyPair that is not ours, so
// they are used with the given keys: encapsulation, decapsulation and every
// seal, open and export of the entry with HKDF-SHA256 and ChaCha20-Poly1305.
TEST(XWingHpke, GivenKeysSetupEncryptionsAndExports) {
  const auto& v = vectors().at(0);
  ASSERT_EQ(v.at("mode"), 0);
  ASSERT_EQ(v.at("kem_id"), kKemXWing);
  ASSERT_EQ(v.at("kdf_id"), kKdfHkdfSha256);
  // The Suite below is built directly, not from the entry, so the entry's AEAD id must agree with
  // it.
  ASSERT_EQ(v.at("aead_id"), 3);
  const Suite suite(xwing_kem(), AeadAlg::ChaCha20Poly1305);
  // suite_id is built from the suite's algorithm ids, so a match confirms the ids the suite
  // carries.
  EXPECT_EQ(hex_encode(suite.suite_id()), v.at("suite_id"));

  const Bytes sk_r = hex_field(v, "skRm");
  const Bytes pk_r = hex_field(v, "pkRm");
  const Bytes info = hex_field(v, "info");
  // Recomputing the public key from skRm checks that the file's key pair fits this code's key
  // format before the pair is used.
  auto pk = suite.kem().public_key(sk_r);
  ASSERT_TRUE(pk);
  EXPECT_EQ(*pk, pk_r);

  auto encapsulated = suite.kem().encap_derand(pk_r, hex_field(v, "ikmE"));
  ASSERT_TRUE(encapsulated);
  EXPECT_EQ(hex_encode(encapsulated->enc), v.at("enc"));
  EXPECT_EQ(hex_encode(encapsulated->shared_secret.view()), v.at("shared_secret"));
  auto ks = suite.key_schedule_base(encapsulated->shared_secret.view(), info);
  ASSERT_TRUE(ks);
  EXPECT_EQ(hex_encode(ks->key.view()), v.at("key"));
  EXPECT_EQ(hex_encode(ks->base_nonce.view()), v.at("base_nonce"));
  EXPECT_EQ(hex_encode(ks->exporter_secret.view()), v.at("exporter_secret"));

  auto sender = suite.setup_base_s_derand(pk_r, info, hex_field(v, "ikmE"));
  ASSERT_TRUE(sender);
  EXPECT_EQ(hex_encode(sender->enc), v.at("enc"));
  // Built from the file's enc rather than the sender's, so the receiver is checked against the
  // file alone.
  auto receiver = suite.setup_base_r(hex_field(v, "enc"), sk_r, info);
  ASSERT_TRUE(receiver);
  const auto& encryptions = v.at("encryptions");
  // Pins the count so a shortened file cannot pass with fewer checks.
  ASSERT_EQ(encryptions.size(), 10u);
  for (std::size_t seq = 0; seq < encryptions.size(); ++seq) {
    const auto& e = encryptions[seq];
    auto ct = sender->context.seal(hex_field(e, "aad"), hex_field(e, "pt"));
    ASSERT_TRUE(ct) << seq;
    EXPECT_EQ(hex_encode(*ct), e.at("ct")) << seq;
    // Opens the file's ciphertext, not the one just sealed, so open is checked independently of
    // seal.
    auto pt = receiver->open(hex_field(e, "aad"), hex_field(e, "ct"));
    ASSERT_TRUE(pt) << seq;
    EXPECT_EQ(hex_encode(*pt), e.at("pt")) << seq;
  }
  for (const auto& x : v.at("exports")) {
    for (const Context* ctx : {static_cast<const Context*>(&sender->context), static_cast<const Context*>(&*receiver)}) {
      auto exported = ctx->export_secret(hex_field(x, "exporter_context"), x.at("L").get<std::size_t>());
      ASSERT_TRUE(exported);
      EXPECT_EQ(hex_encode(exported->view()), x.at("exported_value"));
    }
  }
}

// The other entry uses a KDF we do not have; its KEM values still apply.
TEST(XWingHpke, GivenKeysEncapDecapOfEveryEntry) {
  // Calls the KEM alone, without a Suite, so even the entry whose KDF is missing can be checked.
  for (const auto& v : vectors()) {
    ASSERT_EQ(v.at("kem_id"), kKemXWing);
    auto encapsulated = xwing_kem().encap_derand(hex_field(v, "pkRm"), hex_field(v, "ikmE"));
    ASSERT_TRUE(encapsulated);
    EXPECT_EQ(hex_encode(encapsulated->enc), v.at("enc"));
    EXPECT_EQ(hex_encode(encapsulated->shared_secret.view()), v.at("shared_secret"));
    // Uses the file's enc and private key, so the recipient side does not depend on the
    // encapsulation result.
    auto shared = xwing_kem().decap(hex_field(v, "enc"), hex_field(v, "skRm"));
    ASSERT_TRUE(shared);
    EXPECT_EQ(hex_encode(shared->view()), v.at("shared_secret"));
  }
}

// Tree keys depend on this derivation, so its output is pinned: the seed is
// SHAKE256(ikm) cut to 32 bytes, unlabelled.
TEST(XWingHpke, DeriveKeyPairIsUnlabelledShake256) {
  struct Case {
    Bytes ikm;
    const char* seed;
  };
  // The 200 bytes 0, 1, 2, ... are longer than one 136-byte SHAKE256 block, so absorbing crosses a
  // block boundary.
  Bytes counting(200);
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  const Case cases[] = {
      {hex_field(vectors().at(0), "ikmR"), "640fcb3249ab61ace273f1c63d19e330e8da3731aece84ffc6868d9a2ace3bfd"},
      {counting, "4ee1ca03272b05d3bfb1e1c79a967f823b9fc5e4bb3987b1ba9e9cb5afb07a5e"},
  };
  for (const auto& c : cases) {
    auto kp = xwing_kem().derive_key_pair(c.ikm);
    ASSERT_TRUE(kp);
    // The private key is the 32-byte seed itself, so it is compared with the pinned hex directly.
    EXPECT_EQ(hex_encode(kp->private_key.view()), c.seed);
    // The public key from derive_key_pair must equal one derived from the seed separately.
    auto pk = xwing::public_key_from_seed(kp->private_key.view());
    ASSERT_TRUE(pk);
    EXPECT_EQ(kp->public_key, *pk);
  }
  // Not the labelled derivation the vector file uses.
  auto kp = xwing_kem().derive_key_pair(hex_field(vectors().at(0), "ikmR"));
  ASSERT_TRUE(kp);
  // Requiring a difference catches a switch to the labelled derivation, which would change every
  // tree key.
  EXPECT_NE(hex_encode(kp->private_key.view()), vectors().at(0).at("skRm"));
}

TEST(XWingHpke, WrongLengthsRefused) {
  const auto& v = vectors().at(0);
  const Bytes pk_r = hex_field(v, "pkRm");
  const Bytes enc = hex_field(v, "enc");
  const Bytes sk_r = hex_field(v, "skRm");
  EXPECT_FALSE(xwing_kem().encap_derand(Bytes(pk_r.begin(), pk_r.end() - 1), hex_field(v, "ikmE")));
  // The key is correct; the 32-byte randomness is the input this call must refuse.
  EXPECT_FALSE(xwing_kem().encap_derand(pk_r, Bytes(32, 1)));
  EXPECT_FALSE(xwing_kem().decap(Bytes(enc.begin(), enc.end() - 1), sk_r));
  // A 31-byte private key must be refused.
  EXPECT_FALSE(xwing_kem().decap(enc, Bytes(31, 1)));
}

}  // namespace
}  // namespace lumafen::hpke
