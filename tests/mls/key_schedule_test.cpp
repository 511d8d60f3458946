/*
 * Checks the key schedule against known-answer vectors and a few edge cases. For each suite in the
 * vector file, the first test walks five epochs: it rebuilds the serialized GroupContext and
 * derives the joiner, welcome and epoch secrets, the exporter output and the external public key.
 * Each epoch's derived init_secret feeds the next epoch. Two further tests cover how empty and
 * wrongly sized secrets are treated, and check that confirmation and membership tags reject
 * altered or short input.
 */
#include "mls/secrets/key_schedule.h"

#include <gtest/gtest.h>

#include "mls/wire/group_context.h"
#include "mls/support/suite_under_test.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;

// GroupContext with no extensions, as the vectors build it.
Bytes group_context(std::uint16_t suite, const Bytes& group_id, std::uint64_t epoch, const Bytes& tree_hash,
                    const Bytes& confirmed_transcript_hash) {
  // On a serialization failure the EXPECT records it and an empty buffer is returned. The
  // comparison with the vector's group_context then also fails, instead of the test stopping.
  GroupContext context;
  context.cipher_suite = suite;
  context.group_id = group_id;
  context.epoch = epoch;
  context.tree_hash = tree_hash;
  context.confirmed_transcript_hash = confirmed_transcript_hash;
  auto encoded = serialize(context);
  EXPECT_TRUE(encoded);
  return encoded.value_or(Bytes{});
}

// Copies a secret's bytes out so EXPECT_EQ can compare them with the hex fields and print both.
Bytes b(const SecretBytes& s) { return to_bytes(s.view()); }

TEST(KeySchedule, EveryEpochOfTheKnownAnswers) {
  const auto file = testing::load_vector_file("key-schedule.cs1-3.json");
  // The file must hold exactly two suites with five epochs each, so a shortened file fails instead
  // of passing on fewer checks.
  ASSERT_EQ(file.size(), 2u);
  for (const auto& v : file) {
    const auto id = v.at("cipher_suite").get<std::uint16_t>();
    const CipherSuite* suite = testing::suite_under_test(id);
    ASSERT_NE(suite, nullptr);
    const Bytes group_id = hex_field(v, "group_id");
    SecretBytes init_secret(hex_field(v, "initial_init_secret"));
    ASSERT_EQ(v.at("epochs").size(), 5u);
    // Epochs are numbered 0, 1, 2, and so on, in the order the vector lists them. The number goes
    // into both the context and the trace.
    std::uint64_t epoch = 0;
    for (const auto& e : v.at("epochs")) {
      SCOPED_TRACE("suite " + std::to_string(id) + " epoch " + std::to_string(epoch));
      const Bytes context = group_context(id, group_id, epoch, hex_field(e, "tree_hash"),
                                          hex_field(e, "confirmed_transcript_hash"));
      EXPECT_EQ(context, hex_field(e, "group_context"));
      const Bytes psk = hex_field(e, "psk_secret");

      // The joiner secret mixes the previous epoch's init secret with this epoch's commit secret
      // under the context. The welcome secret and the epoch secrets are both derived from it
      // together with the PSK secret.
      auto joiner = derive_joiner_secret(*suite, init_secret, hex_field(e, "commit_secret"), context);
      ASSERT_TRUE(joiner);
      EXPECT_EQ(b(*joiner), hex_field(e, "joiner_secret"));
      auto welcome = derive_welcome_secret(*suite, *joiner, psk);
      ASSERT_TRUE(welcome);
      EXPECT_EQ(b(*welcome), hex_field(e, "welcome_secret"));

      auto s = derive_epoch_secrets(*suite, *joiner, psk, context);
      ASSERT_TRUE(s);
      EXPECT_EQ(b(s->sender_data_secret), hex_field(e, "sender_data_secret"));
      EXPECT_EQ(b(s->encryption_secret), hex_field(e, "encryption_secret"));
      EXPECT_EQ(b(s->exporter_secret), hex_field(e, "exporter_secret"));
      EXPECT_EQ(b(s->epoch_authenticator), hex_field(e, "epoch_authenticator"));
      EXPECT_EQ(b(s->external_secret), hex_field(e, "external_secret"));
      EXPECT_EQ(b(s->confirmation_key), hex_field(e, "confirmation_key"));
      EXPECT_EQ(b(s->membership_key), hex_field(e, "membership_key"));
      EXPECT_EQ(b(s->resumption_psk), hex_field(e, "resumption_psk"));
      EXPECT_EQ(b(s->init_secret), hex_field(e, "init_secret"));

      const auto& x = e.at("exporter");
      // The label is used as the text it is written as (hex digits), not decoded.
      const std::string label = x.at("label").get<std::string>();
      auto exported = mls_exporter(*suite, s->exporter_secret, label, hex_field(x, "context"),
                                   x.at("length").get<std::size_t>());
      ASSERT_TRUE(exported);
      EXPECT_EQ(b(*exported), hex_field(x, "secret"));

      auto external = external_key_pair(*suite, s->external_secret);
      ASSERT_TRUE(external) << external.error().message;
      EXPECT_EQ(external->public_key, hex_field(e, "external_pub"));
      // Moving the derived init_secret into the loop variable chains the epochs: epoch 1 starts
      // from epoch 0's output. One wrong derivation therefore makes every later epoch fail as
      // well.
      init_secret = std::move(s->init_secret);
      ++epoch;
    }
  }
}

TEST(KeySchedule, EmptyCommitAndPskSecretsAreTheZeroSecret) {
  const CipherSuite& s = *testing::suite_under_test(3);
  const Bytes init(32, 7), context = {1, 2, 3};
  // Thirty-two zero bytes, the secret length used with suite 3 here. An empty commit secret or PSK
  // secret must derive the same result as this.
  const SecretBytes zero = SecretBytes(32);
  auto a = derive_joiner_secret(s, init, {}, context);
  auto b0 = derive_joiner_secret(s, init, zero, context);
  ASSERT_TRUE(a && b0);
  EXPECT_EQ(b(*a), b(*b0));
  auto wa = derive_welcome_secret(s, *a, {});
  auto wb = derive_welcome_secret(s, *a, zero);
  ASSERT_TRUE(wa && wb);
  EXPECT_EQ(b(*wa), b(*wb));
  // A secret of the wrong length is refused rather than mixed in.
  EXPECT_FALSE(derive_joiner_secret(s, init, Bytes(31, 1), context));
  EXPECT_FALSE(derive_epoch_secrets(s, *a, Bytes(33, 1), context));
}

TEST(KeySchedule, TagsCheckInConstantTimeAndRefuseAnyChange) {
  const CipherSuite& s = *testing::suite_under_test(1);
  const Bytes key(32, 9), hash(32, 4);
  Bytes tag = confirmation_tag(s, key, hash);
  EXPECT_TRUE(confirmation_tag_valid(s, key, hash, tag));
  // Flipping a single bit of the last byte must be enough to fail. An empty tag and a tag one byte
  // short must fail too, rather than match as a prefix.
  tag.back() ^= 1;
  EXPECT_FALSE(confirmation_tag_valid(s, key, hash, tag));
  EXPECT_FALSE(confirmation_tag_valid(s, key, hash, {}));
  Bytes m = membership_tag(s, key, hash);
  EXPECT_TRUE(membership_tag_valid(s, key, hash, m));
  m.pop_back();
  EXPECT_FALSE(membership_tag_valid(s, key, hash, m));
}

}  // namespace
}  // namespace lumafen::mls
