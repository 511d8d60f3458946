// The structures of the suite 1 and 3 vectors carry real signatures, MACs and
// references: they check that the signed forms (LeafNodeTBS, KeyPackageTBS,
// FramedContentTBS, AuthenticatedContentTBM) and the encodings that enter a
// reference are built byte for byte, besides decoding and re-encoding them.
#include <gtest/gtest.h>

#include "common/hex.h"
#include "mls/secrets/mls_crypto.h"
#include "mls/wire/mls_message.h"
#include "mls/tree/node.h"
#include "mls/support/suite_under_test.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;
using testing::load_vector_file;

// Decodes T and requires serializing it to give back the same hex. When decoding fails the failure
// is recorded and a default-built T is returned, so the caller's test continues.
template <class T>
T round_trip(const Bytes& in, const std::string& what) {
  auto v = deserialize<T>(in);
  EXPECT_TRUE(v) << what << ": " << (v ? "" : v.error().message);
  if (!v) return T{};
  EXPECT_EQ(hex_encode(serialize(*v).value()), hex_encode(in)) << what;
  return std::move(*v);
}

// Looks up the implementation for the vector's cipher_suite field and records a failure if it is
// not one under test.
const CipherSuite& suite_of(const nlohmann::json& v) {
  const CipherSuite* s = testing::suite_under_test(v.at("cipher_suite").get<std::uint16_t>());
  EXPECT_NE(s, nullptr);
  return *s;
}

// Builds the LeafNodeTBS for this group id and leaf index and checks the leaf's signature over it
// with the LeafNodeTBS label. It returns false if the TBS cannot be built.
bool leaf_signed(const CipherSuite& suite, const LeafNode& leaf, BytesView group_id, std::uint32_t index) {
  auto tbs = leaf_node_tbs(leaf, group_id, index);
  return tbs && verify_with_label(suite, leaf.signature_key, "LeafNodeTBS", *tbs, leaf.signature);
}

TEST(MlsSignedStructures, WelcomeKeyPackageSignaturesAndReference) {
  const auto file = load_vector_file("welcome.cs1-3.json");
  ASSERT_EQ(file.size(), 2u);
  for (const auto& v : file) {
    const CipherSuite& suite = suite_of(v);
    const auto kp_msg = round_trip<MlsMessage>(hex_field(v, "key_package"), "key_package");
    const auto& kp = std::get<KeyPackage>(kp_msg.body);
    EXPECT_TRUE(verify_with_label(suite, kp.leaf_node.signature_key, "KeyPackageTBS", key_package_tbs(kp).value(),
                                  kp.signature));
    // For a key-package leaf the signed form holds neither the group id nor the leaf index, so an
    // empty id and index 0 are passed.
    EXPECT_TRUE(leaf_signed(suite, kp.leaf_node, {}, 0));
    const auto welcome_msg = round_trip<MlsMessage>(hex_field(v, "welcome"), "welcome");
    const auto& welcome = std::get<Welcome>(welcome_msg.body);
    EXPECT_EQ(welcome.cipher_suite, suite.id());
    ASSERT_EQ(welcome.secrets.size(), 1u);
    // The Welcome names its new member by the reference computed over the serialized key package.
    EXPECT_EQ(welcome.secrets[0].new_member, make_key_package_ref(suite, serialize(kp).value()).value());
  }
}

TEST(MlsSignedStructures, PublicMessagesSignedOverTheirTbsAndTaggedOverTheTbm) {
  const auto file = load_vector_file("message-protection.cs1-3.json");
  ASSERT_EQ(file.size(), 2u);
  for (const auto& v : file) {
    const CipherSuite& suite = suite_of(v);
    // Only the context fields taken from the vector are set, and the rest keep their defaults. The
    // TBS of a member sender includes this context.
    GroupContext ctx;
    ctx.cipher_suite = suite.id();
    ctx.group_id = hex_field(v, "group_id");
    ctx.epoch = v.at("epoch").get<std::uint64_t>();
    ctx.tree_hash = hex_field(v, "tree_hash");
    ctx.confirmed_transcript_hash = hex_field(v, "confirmed_transcript_hash");
    const Bytes signature_pub = hex_field(v, "signature_pub");

    const auto proposal = round_trip<Proposal>(hex_field(v, "proposal"), "proposal");
    const auto commit = round_trip<Commit>(hex_field(v, "commit"), "commit");
    struct Case {
      const char* field;
      Content content;
    } cases[] = {{"proposal_pub", proposal}, {"commit_pub", commit}};
    for (const auto& c : cases) {
      const auto msg = round_trip<MlsMessage>(hex_field(v, c.field), c.field);
      const auto& pm = std::get<PublicMessage>(msg.body);
      EXPECT_EQ(pm.content.content, c.content) << c.field;
      EXPECT_EQ(pm.content.group_id, ctx.group_id);
      EXPECT_EQ(pm.content.epoch, ctx.epoch);
      // The same TBS serves twice: the signature covers it, and the TBM built from it together
      // with the auth data is what the membership key MACs into the membership tag.
      const Bytes tbs = framed_content_tbs(WireFormat::mls_public_message, pm.content, &ctx).value();
      EXPECT_TRUE(verify_with_label(suite, signature_pub, "FramedContentTBS", tbs, pm.auth.signature)) << c.field;
      const Bytes tbm = authenticated_content_tbm(tbs, pm.content.content_type(), pm.auth).value();
      EXPECT_EQ(suite.mac(hex_field(v, "membership_key"), tbm), pm.membership_tag) << c.field;
    }
    // Private messages are only checked for framing, since their contents are encrypted.
    for (const char* field : {"proposal_priv", "commit_priv", "application_priv"}) {
      const auto msg = round_trip<MlsMessage>(hex_field(v, field), field);
      const auto& priv = std::get<PrivateMessage>(msg.body);
      EXPECT_EQ(priv.group_id, ctx.group_id);
      EXPECT_EQ(priv.epoch, ctx.epoch);
    }
  }
}

TEST(MlsSignedStructures, EveryLeafOfTheValidationTreesIsSignedOverItsTbs) {
  const auto file = load_vector_file("tree-validation.cs1-3.json");
  ASSERT_EQ(file.size(), 28u);
  for (std::size_t i = 0; i < file.size(); ++i) {
    const auto& v = file[i];
    const CipherSuite& suite = suite_of(v);
    const Bytes group_id = hex_field(v, "group_id");
    const auto tree = round_trip<RatchetTreeExtension>(hex_field(v, "tree"), "tree " + std::to_string(i));
    std::size_t leaves = 0;
    for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
      const auto& node = tree.nodes[n];
      if (!node) continue;
      // Nodes at even indices are leaves, and leaf index is node index over 2. For example, node 6
      // is leaf 3.
      EXPECT_EQ(node->is_leaf(), n % 2 == 0) << "tree " << i << " node " << n;
      if (!node->is_leaf()) continue;
      EXPECT_TRUE(leaf_signed(suite, node->leaf(), group_id, static_cast<std::uint32_t>(n / 2)))
          << "tree " << i << " leaf " << n / 2;
      ++leaves;
    }
    EXPECT_GT(leaves, 0u);
  }
}

TEST(MlsSignedStructures, TreekemTreesAndUpdatePaths) {
  const auto file = load_vector_file("treekem.cs1-3.json");
  ASSERT_EQ(file.size(), 22u);
  for (std::size_t i = 0; i < file.size(); ++i) {
    const auto& v = file[i];
    const CipherSuite& suite = suite_of(v);
    const Bytes group_id = hex_field(v, "group_id");
    round_trip<RatchetTreeExtension>(hex_field(v, "ratchet_tree"), "ratchet_tree " + std::to_string(i));
    for (const auto& u : v.at("update_paths")) {
      const auto path = round_trip<UpdatePath>(hex_field(u, "update_path"), "update_path");
      EXPECT_EQ(path.leaf_node.leaf_node_source, LeafNodeSource::commit);
      // The new leaf of an update path is signed for the sender's leaf index within the vector's
      // group.
      EXPECT_TRUE(leaf_signed(suite, path.leaf_node, group_id, u.at("sender").get<std::uint32_t>()))
          << "entry " << i;
    }
  }
}

TEST(MlsSignedStructures, TreeOperationsTreesAndProposals) {
  const auto file = load_vector_file("tree-operations.json");
  ASSERT_EQ(file.size(), 5u);
  for (const auto& v : file) {
    round_trip<RatchetTreeExtension>(hex_field(v, "tree_before"), "tree_before");
    round_trip<RatchetTreeExtension>(hex_field(v, "tree_after"), "tree_after");
    round_trip<Proposal>(hex_field(v, "proposal"), "proposal");
  }
}

TEST(MlsSignedStructures, TranscriptVectorsHoldAuthenticatedCommits) {
  const auto file = load_vector_file("transcript-hashes.cs1-3.json");
  ASSERT_EQ(file.size(), 2u);
  for (const auto& v : file) {
    const CipherSuite& suite = suite_of(v);
    const auto ac = round_trip<AuthenticatedContent>(hex_field(v, "authenticated_content"), "authenticated_content");
    EXPECT_EQ(ac.content.content_type(), ContentType::commit);
    // A commit's confirmation tag is a MAC, so its length is the suite's hash length.
    EXPECT_EQ(ac.auth.confirmation_tag.size(), suite.hash_length());
  }
}

}  // namespace
}  // namespace lumafen::mls
