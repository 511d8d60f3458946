#include "mls/treekem.h"

#include <gtest/gtest.h>

#include "crypto/cipher_suite.h"
#include "mls/support/vector_json.h"
#include "mls/tree_hash.h"
#include "mls/tree_validation.h"

namespace lumafen::mls {
namespace {

// A fixed generator, so that a failing run repeats.
class CountingRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<std::uint8_t>(state_ >> 56);
    }
  }

 private:
  std::uint64_t state_ = 0x1f2e3d4c5b6a7988ull;
};

struct TreeKemCase {
  const CipherSuite* suite = nullptr;
  RatchetTree tree;
  GroupContext context;
  std::map<std::uint32_t, PrivateTree> privates;
  std::map<std::uint32_t, Bytes> signature_keys;
};

TreeKemCase load_case(const nlohmann::json& v) {
  TreeKemCase c;
  c.suite = find_cipher_suite(v.at("cipher_suite").get<std::uint16_t>());
  EXPECT_NE(c.suite, nullptr);
  c.tree = RatchetTree::deserialize(testing::hex_field(v, "ratchet_tree")).value();
  c.context.cipher_suite = v.at("cipher_suite").get<std::uint16_t>();
  c.context.group_id = testing::hex_field(v, "group_id");
  c.context.epoch = v.at("epoch").get<std::uint64_t>();
  c.context.confirmed_transcript_hash = testing::hex_field(v, "confirmed_transcript_hash");
  for (const auto& p : v.at("leaves_private")) {
    PrivateTree mine;
    mine.leaf_index = p.at("index").get<std::uint32_t>();
    mine.keys[2 * mine.leaf_index] = SecretBytes(testing::hex_field(p, "encryption_priv"));
    for (const auto& s : p.at("path_secrets")) {
      const auto node = s.at("node").get<std::uint32_t>();
      const auto kp = node_key_pair(*c.suite, testing::hex_field(s, "path_secret")).value();
      // The private state must agree with the public tree.
      EXPECT_FALSE(c.tree.is_blank(node)) << node;
      if (c.tree.is_blank(node)) continue;
      EXPECT_EQ(kp.public_key, *c.tree.encryption_key(node)) << node;
      mine.keys[node] = kp.private_key;
    }
    c.signature_keys[mine.leaf_index] = testing::hex_field(p, "signature_priv");
    c.privates[mine.leaf_index] = std::move(mine);
  }
  return c;
}

// Every other member processes the path and reaches the same commit secret.
void expect_all_receive(const TreeKemCase& c, std::uint32_t sender, const UpdatePath& path,
                        BytesView commit_secret, const nlohmann::json* expected_secrets) {
  for (std::uint32_t j = 0; j < c.tree.leaf_count(); ++j) {
    if (j == sender || !c.tree.leaf(j)) continue;
    SCOPED_TRACE("receiver " + std::to_string(j));
    ASSERT_TRUE(c.privates.contains(j));
    RatchetTree tree = c.tree;
    PrivateTree mine = c.privates.at(j);
    auto applied = apply_update_path(*c.suite, tree, mine, sender, path, c.context, {});
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    EXPECT_EQ(hex_encode(applied->commit_secret.view()), hex_encode(commit_secret));
    if (expected_secrets) {
      EXPECT_EQ(hex_encode(applied->path_secret.view()), (*expected_secrets)[j].get<std::string>());
    }
    // What it learnt is the private side of the new tree.
    for (const auto& [node, key] : mine.keys) EXPECT_FALSE(tree.is_blank(node)) << node;
  }
}

TEST(TreeKemVectors, ProcessAndCreateUpdatePaths) {
  const auto file = testing::load_vector_file("treekem.cs1-3.json");
  ASSERT_EQ(file.size(), 22u);
  CountingRandom rng;
  for (std::size_t k = 0; k < file.size(); ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    const auto& v = file[k];
    const TreeKemCase c = load_case(v);
    ASSERT_NE(c.suite, nullptr);
    for (const auto& u : v.at("update_paths")) {
      const auto sender = u.at("sender").get<std::uint32_t>();
      SCOPED_TRACE("sender " + std::to_string(sender));
      const auto path = deserialize<UpdatePath>(testing::hex_field(u, "update_path")).value();

      // The merged tree, its leaf valid and the root hash as expected.
      RatchetTree merged = c.tree;
      ASSERT_TRUE(merge_update_path(*c.suite, merged, sender, path).has_value());
      EXPECT_TRUE(validate_leaf_node(*c.suite, path.leaf_node, c.context.group_id, sender, {},
                                     {LeafNodeSource::commit, std::nullopt})
                      .has_value());
      EXPECT_EQ(hex_encode(root_tree_hash(*c.suite, merged).value()), u.at("tree_hash_after").get<std::string>());
      EXPECT_TRUE(validate_tree(*c.suite, merged, c.context.group_id, {}).has_value());

      expect_all_receive(c, sender, path, testing::hex_field(u, "commit_secret"), &u.at("path_secrets"));

      // A path of our own from the same leaf reaches everyone else.
      ASSERT_TRUE(c.privates.contains(sender));
      RatchetTree tree = c.tree;
      PrivateTree mine = c.privates.at(sender);
      auto created = create_update_path(*c.suite, tree, mine, *c.tree.leaf(sender), c.signature_keys.at(sender),
                                        c.context, {}, rng);
      ASSERT_TRUE(created.has_value()) << created.error().message;
      EXPECT_TRUE(validate_tree(*c.suite, tree, c.context.group_id, {}).has_value());
      EXPECT_EQ(created->context.tree_hash, root_tree_hash(*c.suite, tree).value());
      expect_all_receive(c, sender, created->path, created->commit_secret, nullptr);
    }
  }
}

}  // namespace
}  // namespace lumafen::mls
