/*
 * Checks the HPKE base mode against published vectors and against its own refusal rules. The
 * parameterised test takes one vector entry through key derivation, encapsulation, the key
 * schedule, paired sender and receiver setup, every seal and open in order, and every export. Each
 * stage is checked before the next stage uses its output. The DHKEM tests feed peer values that
 * must be refused. ContextTest builds a fresh ChaCha20-Poly1305 sender and receiver pair for each
 * test, to check the sequence and export limits.
 */
#include "crypto/hpke.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "common/hex.h"
#include "crypto/support/hpke_vectors.h"

namespace lumafen::hpke {
namespace {

using test::hex_field;

// Dereferences hex_decode's result without a check, so use it only for literals in this file that
// are valid hex.
Bytes h(std::string_view s) { return *hex_decode(s); }

// Both RFC 9180 base-mode entries for DHKEM(X25519, HKDF-SHA256): AES-128-GCM, then ChaCha20-Poly1305.
class Rfc9180Base : public ::testing::TestWithParam<int> {
 protected:
  // Loads the vector file on the first call into a function-local static that both parameter
  // values share; at() throws if the index is past the end of the array.
  static const nlohmann::json& entry(int i) {
    static const nlohmann::json all =
        test::load_hpke_vectors("rfc9180-base-x25519-hkdfsha256-aes128gcm-chacha20poly1305.json");
    return all.at(i);
  }
};

TEST_P(Rfc9180Base, SetupEncryptionsAndExports) {
  const auto& v = entry(GetParam());
  ASSERT_EQ(v.at("mode"), 0);
  ASSERT_EQ(v.at("kem_id"), kKemX25519Sha256);
  ASSERT_EQ(v.at("kdf_id"), kKdfHkdfSha256);
  // The entry's aead_id chooses the AEAD, so one test body covers both parameter values; the KEM
  // and KDF are fixed and checked by the assertions above.
  const Suite suite(dhkem_x25519(), static_cast<AeadAlg>(v.at("aead_id").get<int>()));
  const Bytes info = hex_field(v, "info");

  // ikmR alone fixes skRm and pkRm, so the deterministic derivation is checked here before later
  // steps use its output.
  auto recipient = suite.kem().derive_key_pair(hex_field(v, "ikmR"));
  ASSERT_TRUE(recipient);
  EXPECT_EQ(hex_encode(recipient->private_key.view()), v.at("skRm"));
  EXPECT_EQ(hex_encode(recipient->public_key), v.at("pkRm"));
  auto ephemeral = suite.kem().derive_key_pair(hex_field(v, "ikmE"));
  ASSERT_TRUE(ephemeral);
  EXPECT_EQ(hex_encode(ephemeral->private_key.view()), v.at("skEm"));
  EXPECT_EQ(hex_encode(ephemeral->public_key), v.at("pkEm"));

  // Gets the same ikmE that produced the ephemeral pair above, so its enc and shared secret must
  // reproduce the entry's values.
  auto encapsulated = suite.kem().encap_derand(recipient->public_key, hex_field(v, "ikmE"));
  ASSERT_TRUE(encapsulated);
  EXPECT_EQ(hex_encode(encapsulated->enc), v.at("enc"));
  EXPECT_EQ(hex_encode(encapsulated->shared_secret.view()), v.at("shared_secret"));
  // Decapsulating with the recipient's private key must reach the same shared secret, which ties
  // the two halves of the KEM together.
  auto decapsulated = suite.kem().decap(encapsulated->enc, recipient->private_key.view());
  ASSERT_TRUE(decapsulated);
  EXPECT_EQ(hex_encode(decapsulated->view()), v.at("shared_secret"));

  // Checks the key schedule on its own, with every output compared, before the setup calls that
  // run it internally.
  auto ks = suite.key_schedule_base(encapsulated->shared_secret.view(), info);
  ASSERT_TRUE(ks);
  EXPECT_EQ(hex_encode(ks->key_schedule_context), v.at("key_schedule_context"));
  EXPECT_EQ(hex_encode(ks->secret.view()), v.at("secret"));
  EXPECT_EQ(hex_encode(ks->key.view()), v.at("key"));
  EXPECT_EQ(hex_encode(ks->base_nonce.view()), v.at("base_nonce"));
  EXPECT_EQ(hex_encode(ks->exporter_secret.view()), v.at("exporter_secret"));

  // Sender setup repeats the encapsulation with the same ikmE, so its enc must match the one
  // checked above; the receiver is then built from that enc.
  auto sender = suite.setup_base_s_derand(recipient->public_key, info, hex_field(v, "ikmE"));
  ASSERT_TRUE(sender);
  EXPECT_EQ(hex_encode(sender->enc), v.at("enc"));
  auto receiver = suite.setup_base_r(sender->enc, recipient->private_key.view(), info);
  ASSERT_TRUE(receiver);

  const auto& encryptions = v.at("encryptions");
  // Pins the count so a truncated file fails instead of checking fewer messages; 257 seals also
  // take the sequence to 256, which no longer fits in one byte.
  ASSERT_EQ(encryptions.size(), 257u);
  for (std::size_t seq = 0; seq < encryptions.size(); ++seq) {
    const auto& e = encryptions[seq];
    // Seal and open alternate on the two contexts, so both sequences advance in lockstep; a
    // failing step stops the loop and reports its index.
    auto ct = sender->context.seal(hex_field(e, "aad"), hex_field(e, "pt"));
    ASSERT_TRUE(ct) << seq;
    ASSERT_EQ(hex_encode(*ct), e.at("ct")) << seq;
    // Opens the ciphertext the sender just produced, which is already known to equal the entry's.
    auto pt = receiver->open(hex_field(e, "aad"), *ct);
    ASSERT_TRUE(pt) << seq;
    ASSERT_EQ(hex_encode(*pt), e.at("pt")) << seq;
  }
  // Each successful seal adds one, so 257 seals leave the counter at 257.
  EXPECT_EQ(sender->context.sequence(), 257u);

  for (const auto& x : v.at("exports")) {
    const std::size_t length = x.at("L");
    // Both sides must export identical values; the casts give the initializer list a single
    // element type.
    for (const Context* ctx : {static_cast<const Context*>(&sender->context), static_cast<const Context*>(&*receiver)}) {
      auto exported = ctx->export_secret(hex_field(x, "exporter_context"), length);
      ASSERT_TRUE(exported);
      EXPECT_EQ(hex_encode(exported->view()), x.at("exported_value"));
    }
  }
}

// Indices 0 and 1 select the file's two entries, AES-128-GCM first.
INSTANTIATE_TEST_SUITE_P(Aeads, Rfc9180Base, ::testing::Values(0, 1));

// Inputs whose X25519 result is all zero for every private key: small-order points and their
// non-canonical forms.
TEST(Dhkem, AllZeroSharedSecretRefused) {
  const auto& kem = dhkem_x25519();
  // Bytes(32, 7) is an arbitrary ikm; only the resulting key pair matters.
  auto recipient = kem.derive_key_pair(Bytes(32, 7));
  ASSERT_TRUE(recipient);
  for (const char* point : {
           "0000000000000000000000000000000000000000000000000000000000000000",
           "0100000000000000000000000000000000000000000000000000000000000000",
           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
           "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
           "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       }) {
    // Each point is tried as the recipient key for encapsulation and as enc for decapsulation, and
    // both must fail rather than yield a zero secret.
    EXPECT_FALSE(kem.encap_derand(h(point), Bytes(32, 9))) << point;
    EXPECT_FALSE(kem.decap(h(point), recipient->private_key.view())) << point;
  }
  // The same key pair works with an honest peer.
  auto ok = kem.encap_derand(recipient->public_key, Bytes(32, 9));
  ASSERT_TRUE(ok);
  auto back = kem.decap(ok->enc, recipient->private_key.view());
  ASSERT_TRUE(back);
  // The decapsulated secret must equal the one encapsulation returned.
  EXPECT_TRUE(equal_ct(back->view(), ok->shared_secret.view()));
}

TEST(Dhkem, WrongLengthsRefused) {
  const auto& kem = dhkem_x25519();
  auto kp = kem.derive_key_pair(Bytes(32, 1));
  ASSERT_TRUE(kp);
  // Each call changes one length by a byte: a 31-byte public key, a 33-byte enc, a 31-byte private
  // key.
  EXPECT_FALSE(kem.encap_derand(Bytes(31, 5), Bytes(32, 9)));
  EXPECT_FALSE(kem.decap(Bytes(33, 5), kp->private_key.view()));
  EXPECT_FALSE(kem.decap(kp->public_key, Bytes(31, 1)));
}

class ContextTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp stops the test body, so no test runs with empty optionals.
  void SetUp() override {
    auto kp = suite_.kem().derive_key_pair(Bytes(32, 3));
    ASSERT_TRUE(kp);
    auto s = suite_.setup_base_s_derand(kp->public_key, as_bytes("info"), Bytes(32, 4));
    ASSERT_TRUE(s);
    auto r = suite_.setup_base_r(s->enc, kp->private_key.view(), as_bytes("info"));
    ASSERT_TRUE(r);
    sender_.emplace(std::move(*s));
    receiver_.emplace(std::move(*r));
  }

  const Suite suite_{dhkem_x25519(), AeadAlg::ChaCha20Poly1305};
  // Optional because the fixture exists before SetUp can build the contexts.
  std::optional<SenderSetup> sender_;
  std::optional<RecipientContext> receiver_;
};

TEST_F(ContextTest, FailedOpenKeepsSequence) {
  auto first = sender_->context.seal({}, as_bytes("one"));
  ASSERT_TRUE(first);
  Bytes forged = *first;
  // A one-bit change in the last byte must make authentication fail.
  forged.back() ^= 1;
  EXPECT_FALSE(receiver_->open({}, forged));
  EXPECT_FALSE(receiver_->open(as_bytes("other aad"), *first));
  // Neither failed open moved the receiver's counter, so the genuine ciphertext, sealed at
  // sequence 0, still opens next.
  EXPECT_EQ(receiver_->sequence(), 0u);
  auto pt = receiver_->open({}, *first);
  ASSERT_TRUE(pt);
  EXPECT_EQ(as_chars(*pt), "one");
  // Only the successful open advances the counter.
  EXPECT_EQ(receiver_->sequence(), 1u);
}

TEST_F(ContextTest, SequenceOverflowRefused) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  // Starting both counters at 2^64 - 2 leaves exactly one usable message; after it both sit at
  // 2^64 - 1, where further seals and opens are refused.
  sender_->context.set_sequence_for_testing(kLast - 1);
  receiver_->set_sequence_for_testing(kLast - 1);
  auto ct = sender_->context.seal({}, as_bytes("last"));
  ASSERT_TRUE(ct);
  ASSERT_TRUE(receiver_->open({}, *ct));
  // Refused rather than wrapping to zero, which would reuse the nonce of sequence 0.
  EXPECT_FALSE(sender_->context.seal({}, as_bytes("one too many")));
  EXPECT_FALSE(receiver_->open({}, *ct));
  // The refused seal leaves the counter at its maximum.
  EXPECT_EQ(sender_->context.sequence(), kLast);
}

TEST_F(ContextTest, ExportLengthLimits) {
  // 255 * 32 is HKDF-SHA256's output limit, 255 blocks of a 32-byte hash; one byte more must fail.
  EXPECT_TRUE(sender_->context.export_secret({}, 255 * 32));
  EXPECT_FALSE(sender_->context.export_secret({}, 255 * 32 + 1));
}

}  // namespace
}  // namespace lumafen::hpke
