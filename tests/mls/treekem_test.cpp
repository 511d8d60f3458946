/*
 * Tests TreeKEM update paths: merging a received path into the public tree, decrypting it with a
 * member's private keys, and creating a new path. load_case builds the public tree, the group
 * context, and each listed member's private keys from a vector entry, checking that those keys
 * match the tree. For each vector path, the merged tree is validated and hashed, each other member
 * must reach the vector's commit secret and path secret, and a freshly created path from the same
 * sender must reach them too. Further tests damage a four-member path, seal a wrong secret to one
 * receiver, and leave a newly added member out of the encryption.
 */
#include "mls/tree/treekem.h"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/cipher_suite.h"
#include "mls/secrets/mls_crypto.h"
#include "mls/support/vector_json.h"
#include "mls/tree/tree_hash.h"
#include "mls/tree/tree_validation.h"

namespace lumafen::mls {
namespace {

// A fixed generator, so that a failing run repeats.
class CountingRandom final : public RandomSource {
 public:
  // Each byte advances a 64-bit linear congruential state and takes its top 8 bits, since the low
  // bits of such a state repeat with short periods.
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<std::uint8_t>(state_ >> 56);
    }
  }

 private:
  // The seed is fixed, but one generator is shared across all entries of a test, so a created path
  // depends on how many bytes earlier cases drew.
  std::uint64_t state_ = 0x1f2e3d4c5b6a7988ull;
};

// The public tree and context are shared by every member; privates and signature_keys are keyed by
// leaf index.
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
    // Leaf i is node 2i, so leaf 3's own private key is stored under node 6.
    mine.keys[2 * mine.leaf_index] = SecretBytes(testing::hex_field(p, "encryption_priv"));
    for (const auto& s : p.at("path_secrets")) {
      const auto node = s.at("node").get<std::uint32_t>();
      // Each path secret derives its node's key pair; the public half must equal the key the tree
      // holds at that node.
      const auto kp = node_key_pair(*c.suite, testing::hex_field(s, "path_secret")).value();
      // The private state must agree with the public tree.
      EXPECT_FALSE(c.tree.is_blank(node)) << node;
      // Skipping blank nodes keeps encryption_key from being dereferenced where the tree has no
      // key.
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
  // Each receiver works on its own copy of the tree and of its keys, so one receiver's processing
  // never feeds the next.
  for (std::uint32_t j = 0; j < c.tree.leaf_count(); ++j) {
    // The sender and blank leaves are skipped, since they have nothing to decrypt.
    if (j == sender || !c.tree.leaf(j)) continue;
    SCOPED_TRACE("receiver " + std::to_string(j));
    ASSERT_TRUE(c.privates.contains(j));
    RatchetTree tree = c.tree;
    PrivateTree mine = c.privates.at(j);
    auto applied = apply_update_path(*c.suite, tree, mine, sender, path, c.context, {});
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    EXPECT_EQ(hex_encode(applied->commit_secret.view()), hex_encode(commit_secret));
    if (expected_secrets) {
      // The vector lists one expected path secret per leaf index, and element j is compared with
      // what receiver j decrypted.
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
      // Merging uses only public data, so it needs no private keys and must succeed for each
      // well-formed vector path.
      ASSERT_TRUE(merge_update_path(*c.suite, merged, sender, path).has_value());
      // A leaf carried in a path must name commit as its source; no group extensions are required.
      EXPECT_TRUE(validate_leaf_node(*c.suite, path.leaf_node, c.context.group_id, sender, {},
                                     {LeafNodeSource::commit, std::nullopt})
                      .has_value());
      EXPECT_EQ(hex_encode(root_tree_hash(*c.suite, merged).value()), u.at("tree_hash_after").get<std::string>());
      EXPECT_TRUE(validate_tree(*c.suite, merged, c.context.group_id, {}).has_value());

      expect_all_receive(c, sender, path, testing::hex_field(u, "commit_secret"), &u.at("path_secrets"));

      // A path of our own from the same leaf reaches everyone else.
      ASSERT_TRUE(c.privates.contains(sender));
      // A fresh copy of the tree before the commit, since merged already holds the vector's path.
      RatchetTree tree = c.tree;
      PrivateTree mine = c.privates.at(sender);
      // The tree and the sender's keys are changed in place, which is why the tree is validated
      // and hashed after the call.
      auto created = create_update_path(*c.suite, tree, mine, *c.tree.leaf(sender), c.signature_keys.at(sender),
                                        c.context, {}, rng);
      ASSERT_TRUE(created.has_value()) << created.error().message;
      EXPECT_TRUE(validate_tree(*c.suite, tree, c.context.group_id, {}).has_value());
      // The returned context must carry the updated tree's hash; its serialized form is the
      // context the path secrets are sealed under.
      EXPECT_EQ(created->context.tree_hash, root_tree_hash(*c.suite, tree).value());
      // A random path has no expected per-leaf secrets, so only the commit secrets are compared.
      expect_all_receive(c, sender, created->path, created->commit_secret, nullptr);
    }
  }
}


// Entry 2: four members, all holding keys; leaf 0 commits.
struct Fixture {
  TreeKemCase c;
  UpdatePath path;
};

// The file is loaded again on each call; EXPECT is used instead of ASSERT because gtest's ASSERT
// macros only work in functions that return void.
Fixture four_members() {
  const auto file = testing::load_vector_file("treekem.cs1-3.json");
  Fixture f{load_case(file.at(2)), {}};
  EXPECT_EQ(f.c.tree.leaf_count(), 4u);
  const auto& u = file.at(2).at("update_paths").at(0);
  EXPECT_EQ(u.at("sender").get<std::uint32_t>(), 0u);
  f.path = deserialize<UpdatePath>(testing::hex_field(u, "update_path")).value();
  return f;
}

TEST(TreeKem, DamagedPathsAreRefusedAndKeysKept) {
  const Fixture f = four_members();
  // With four leaves, leaf 0's direct path is node 1 then the root 3, giving two path nodes.
  ASSERT_EQ(f.path.nodes.size(), 2u);
  struct Damage {
    const char* what;
    std::function<void(UpdatePath&, GroupContext&)> change;
  };
  const std::vector<Damage> damage = {
      {"node key changed", [](UpdatePath& p, GroupContext&) { p.nodes[1].encryption_key[0] ^= 1; }},
      {"node dropped", [](UpdatePath& p, GroupContext&) { p.nodes.pop_back(); }},
      {"ciphertext dropped", [](UpdatePath& p, GroupContext&) { p.nodes[1].encrypted_path_secret.pop_back(); }},
      {"ciphertext damaged",
       [](UpdatePath& p, GroupContext&) {
         // Damages the root node's ciphertexts for every receiver, including the one leaf 3
         // decrypts through node 5.
         for (auto& ct : p.nodes[1].encrypted_path_secret) ct.ciphertext[0] ^= 1;
       }},
      {"kem output damaged",
       [](UpdatePath& p, GroupContext&) {
         for (auto& ct : p.nodes[1].encrypted_path_secret) ct.kem_output[3] ^= 1;
       }},
      {"other context", [](UpdatePath&, GroupContext& ctx) { ctx.epoch += 1; }},
      {"leaf not from a commit",
       [](UpdatePath& p, GroupContext&) { p.leaf_node.leaf_node_source = LeafNodeSource::update; }},
  };
  for (const auto& d : damage) {
    // Each case copies the path, the context, the tree and leaf 3's keys, so the fixture stays
    // intact.
    UpdatePath path = f.path;
    GroupContext context = f.c.context;
    d.change(path, context);
    RatchetTree tree = f.c.tree;
    PrivateTree mine = f.c.privates.at(3);
    // The keys are saved so the checks below can show that a refused path leaves mine with the
    // same count and equal values.
    const auto before = mine.keys;
    EXPECT_FALSE(apply_update_path(*f.c.suite, tree, mine, 0, path, context, {}).has_value()) << d.what;
    EXPECT_EQ(mine.keys.size(), before.size()) << d.what;
    for (const auto& [n, k] : before) EXPECT_TRUE(mine.key(n) && equal_ct(mine.key(n)->view(), k.view())) << d.what;
  }
  // A leaf key already in the tree.
  RatchetTree tree = f.c.tree;
  UpdatePath path = f.path;
  // Reusing leaf 2's key as leaf 0's new leaf key makes the merge refuse the path.
  path.leaf_node.encryption_key = f.c.tree.leaf(2)->encryption_key;
  EXPECT_FALSE(merge_update_path(*f.c.suite, tree, 0, path).has_value());
  // One's own path is not received.
  tree = f.c.tree;
  PrivateTree self = f.c.privates.at(0);
  // Leaf 0 sent the path, so it must refuse to process it even though it holds the right keys.
  EXPECT_FALSE(apply_update_path(*f.c.suite, tree, self, 0, f.path, f.c.context, {}).has_value());
}

TEST(TreeKem, SecretThatDoesNotGiveThePathKeysIsRefused) {
  const Fixture f = four_members();
  CountingRandom rng;
  RatchetTree tree = f.c.tree;
  PrivateTree sender = f.c.privates.at(0);
  auto created = create_update_path(*f.c.suite, tree, sender, *f.c.tree.leaf(0), f.c.signature_keys.at(0),
                                    f.c.context, {}, rng)
                     .value();
  // Leaf 1 sits below the first path node; seal it some other secret.
  const Bytes context = serialize(created.context).value();
  const Bytes wrong(32, 0x42);
  // Uses the same label, context and recipient key as a real path node, but seals 32 bytes of 0x42
  // as the secret.
  auto sealed = encrypt_with_label(*f.c.suite, f.c.tree.leaf(1)->encryption_key, "UpdatePathNode", context, wrong, rng)
                    .value();
  created.path.nodes[0].encrypted_path_secret[0] = HpkeCiphertext{sealed.kem_output, sealed.ciphertext};
  RatchetTree receiver_tree = f.c.tree;
  PrivateTree receiver = f.c.privates.at(1);
  const auto applied = apply_update_path(*f.c.suite, receiver_tree, receiver, 0, created.path, f.c.context, {});
  ASSERT_FALSE(applied.has_value());
  // Decryption succeeds, but the secret derives a key other than the path node's public key, and
  // that mismatch is the failure checked.
  EXPECT_NE(applied.error().message.find("does not match"), std::string::npos) << applied.error().message;
}

TEST(TreeKem, NewMembersGetNoCiphertext) {
  Fixture f = four_members();
  CountingRandom rng;
  // With node 5 blank, leaves 2 and 3 each get their own ciphertext of the
  // root's secret; leaf 3 counts as added in this commit and gets none.
  f.c.tree.blank(5);
  // Node 5 is now blank in the public tree, so its private key is removed too, keeping private
  // state in line with the tree as load_case requires.
  f.c.privates.at(2).keys.erase(5);
  f.c.privates.at(3).keys.erase(5);
  // Leaf 3 is passed as added both when the path is created and when it is applied, so both sides
  // agree on who gets no ciphertext.
  const std::vector<std::uint32_t> added{3};
  RatchetTree tree = f.c.tree;
  PrivateTree sender = f.c.privates.at(0);
  auto created = create_update_path(*f.c.suite, tree, sender, *f.c.tree.leaf(0), f.c.signature_keys.at(0),
                                    f.c.context, added, rng)
                     .value();
  // Blank node 5 resolves to the leaf nodes 4 and 6 of leaves 2 and 3.
  EXPECT_EQ(f.c.tree.resolution(5), (std::vector<std::uint32_t>{4, 6}));
  // Only node 4 gets a ciphertext for the root's secret, because leaf 3 is left out as new.
  ASSERT_EQ(created.path.nodes.back().encrypted_path_secret.size(), 1u);
  // Leaf 1 decrypts at node 1 and leaf 2 at the root; both must reach the sender's commit secret.
  for (std::uint32_t j : {1u, 2u}) {
    RatchetTree t = f.c.tree;
    PrivateTree mine = f.c.privates.at(j);
    const auto applied = apply_update_path(*f.c.suite, t, mine, 0, created.path, f.c.context, added);
    ASSERT_TRUE(applied.has_value()) << j << ": " << applied.error().message;
    EXPECT_EQ(applied->commit_secret.view().size(), created.commit_secret.size());
    EXPECT_TRUE(equal_ct(applied->commit_secret, created.commit_secret));
  }
  {
    RatchetTree t = f.c.tree;
    PrivateTree mine = f.c.privates.at(3);
    // Leaf 3 finds no ciphertext meant for it, so processing fails.
    EXPECT_FALSE(apply_update_path(*f.c.suite, t, mine, 0, created.path, f.c.context, added).has_value());
  }
  // The joiner learns its secret from the welcome instead: the path secret of
  // the common ancestor, from which it derives the keys up to the root.
  PrivateTree joiner;
  joiner.leaf_index = 3;
  // In a four-leaf tree the common ancestor of leaf 0 (node 0) and leaf 3 (node 6) is the root, so
  // the root's path secret is what the joiner gets.
  ASSERT_TRUE(joiner.implant(*f.c.suite, tree, tree.root(), created.path_secrets.at(tree.root())).has_value());
  EXPECT_NE(joiner.key(tree.root()), nullptr);
  // A secret that does not derive the root's public key is refused.
  EXPECT_FALSE(joiner.implant(*f.c.suite, tree, tree.root(), Bytes(32, 1)).has_value());
}

}  // namespace
}  // namespace lumafen::mls
