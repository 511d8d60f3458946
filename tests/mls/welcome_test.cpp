/*
 * Tests joining a group from a Welcome, using the welcome vectors. Each entry gives a key package,
 * its init private key, a signer's public key and a Welcome. Joining runs in order:
 * open_group_secrets decrypts the joiner's secrets with the init key, open_group_info uses the
 * joiner secret and an optional PSK to decrypt the GroupInfo, its signature is verified, and
 * joined_epoch_secrets derives the epoch and checks the confirmation tag. The second test changes
 * one input for a step and expects that step to fail, with Errc::invalid for mismatches and
 * Errc::crypto for a failed decryption.
 */
#include "mls/protection/welcome_processing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mls/wire/mls_message.h"
#include "mls/support/suite_under_test.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;

// Returns the error text of a failed result and an empty string otherwise, for appending to an
// assertion message.
std::string why(const auto& result) { return result ? std::string() : result.error().message; }

struct Joiner {
  const CipherSuite* suite = nullptr;
  Bytes init_priv, signer_pub;
  KeyPackage key_package;
  Welcome welcome;
};

std::vector<Joiner> load_joiners() {
  std::vector<Joiner> out;
  for (const auto& v : testing::load_vector_file("welcome.cs1-3.json")) {
    Joiner j;
    j.suite = testing::suite_under_test(v.at("cipher_suite").get<std::uint16_t>());
    EXPECT_NE(j.suite, nullptr);
    if (!j.suite) continue;
    j.init_priv = hex_field(v, "init_priv");
    j.signer_pub = hex_field(v, "signer_pub");
    // Both inputs arrive wrapped in an MlsMessage, and std::get throws if the body holds some
    // other kind.
    j.key_package = std::get<KeyPackage>(deserialize<MlsMessage>(hex_field(v, "key_package")).value().body);
    j.welcome = std::get<Welcome>(deserialize<MlsMessage>(hex_field(v, "welcome")).value().body);
    out.push_back(std::move(j));
  }
  EXPECT_EQ(out.size(), 2u);
  return out;
}

TEST(MlsWelcome, VectorsOpenVerifyAndConfirm) {
  for (const auto& j : load_joiners()) {
    SCOPED_TRACE("suite " + std::to_string(j.suite->id()));
    auto secrets = open_group_secrets(*j.suite, j.welcome, j.key_package, j.init_priv);
    ASSERT_TRUE(secrets) << why(secrets);
    EXPECT_TRUE(secrets->psks.empty());
    auto info = open_group_info(*j.suite, j.welcome, secrets->joiner_secret.view(), {});
    ASSERT_TRUE(info) << why(info);
    EXPECT_EQ(info->group_context.cipher_suite, j.suite->id());
    auto verified = verify_group_info_signature(*j.suite, *info, j.signer_pub);
    EXPECT_TRUE(verified) << why(verified);
    auto epoch = joined_epoch_secrets(*j.suite, *info, secrets->joiner_secret.view(), {});
    ASSERT_TRUE(epoch) << why(epoch);
    EXPECT_EQ(epoch->sender_data_secret.size(), j.suite->kdf_length());
  }
}

TEST(MlsWelcome, ForeignOrDamagedWelcomesAreRefused) {
  for (const auto& j : load_joiners()) {
    SCOPED_TRACE("suite " + std::to_string(j.suite->id()));
    {
      KeyPackage other = j.key_package;
      other.init_key.back() ^= 1;  // another key package: another reference
      auto r = open_group_secrets(*j.suite, j.welcome, other, j.init_priv);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, Errc::invalid);
    }
    {
      Bytes wrong = j.init_priv;
      wrong[1] ^= 1;  // byte 0's low bits are clamped away
      auto r = open_group_secrets(*j.suite, j.welcome, j.key_package, wrong);
      ASSERT_FALSE(r);
      // The right key package with a wrong private key fails at decryption and is reported as
      // crypto, not invalid.
      EXPECT_EQ(r.error().code, Errc::crypto);
    }
    {
      // The group secrets are bound to the sealed GroupInfo.
      Welcome w = j.welcome;
      w.encrypted_group_info[0] ^= 1;
      EXPECT_FALSE(open_group_secrets(*j.suite, w, j.key_package, j.init_priv));
    }
    {
      Welcome w = j.welcome;
      // Switches between the two vector suites, so the Welcome names a suite other than the one
      // used to open it.
      w.cipher_suite = j.suite->id() == 1 ? 3 : 1;
      auto r = open_group_secrets(*j.suite, w, j.key_package, j.init_priv);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, Errc::invalid);
    }

    auto secrets = open_group_secrets(*j.suite, j.welcome, j.key_package, j.init_priv).value();
    SecretBytes wrong_joiner = secrets.joiner_secret;
    wrong_joiner[0] ^= 1;
    // A changed joiner secret gives another welcome key, so the GroupInfo no longer decrypts.
    EXPECT_FALSE(open_group_info(*j.suite, j.welcome, wrong_joiner.view(), {}));
    // A PSK the Welcome was not made with gives another welcome key.
    EXPECT_FALSE(open_group_info(*j.suite, j.welcome, secrets.joiner_secret.view(), Bytes(32, 1)));

    const GroupInfo info = open_group_info(*j.suite, j.welcome, secrets.joiner_secret.view(), {}).value();
    GroupInfo resigned = info;
    // A different signer index changes the signed content, so the signature check fails.
    resigned.signer += 1;
    EXPECT_FALSE(verify_group_info_signature(*j.suite, resigned, j.signer_pub));
    // The joiner's own signature key is not the signer's, so verification with it fails.
    EXPECT_FALSE(verify_group_info_signature(*j.suite, info, j.key_package.leaf_node.signature_key));
    GroupInfo retagged = info;
    retagged.confirmation_tag[0] ^= 1;
    // The tag is changed after decryption, so only the tag check during epoch derivation can catch
    // it, and that check reports invalid.
    auto r = joined_epoch_secrets(*j.suite, retagged, secrets.joiner_secret.view(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Errc::invalid);
  }
}

}  // namespace
}  // namespace lumafen::mls
