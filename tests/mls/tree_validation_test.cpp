/*
 * Tests whole-tree and single-leaf validation on the trees of the tree-validation vectors.
 * vector_trees decodes every entry into a suite, a tree and a group id, and all 28 trees must
 * validate. Entry 13, which has an unmerged leaf, is then copied and damaged in one way at a time;
 * each copy must be refused with a message naming the fault. Changing the group id must also break
 * it. A last test runs validate_leaf_node with different expected sources, check times and
 * required capabilities, and runs validate_leaf_in_tree at the leaf's own index and at another.
 */
#include "mls/tree/tree_validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/cipher_suite.h"
#include "mls/tree/parent_hash.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

// One decoded entry; suite is null for an unknown id, which each test asserts before using it.
struct VectorTree {
  const CipherSuite* suite = nullptr;
  RatchetTree tree;
  Bytes group_id;
};

std::vector<VectorTree> vector_trees() {
  std::vector<VectorTree> out;
  for (const auto& v : testing::load_vector_file("tree-validation.cs1-3.json")) {
    auto tree = RatchetTree::deserialize(testing::hex_field(v, "tree"));
    // A failed decode is recorded as a failure and skipped, so the callers' size checks catch the
    // gap instead of a crash.
    EXPECT_TRUE(tree.has_value());
    if (!tree) continue;
    out.push_back({find_cipher_suite(v.at("cipher_suite").get<std::uint16_t>()), std::move(*tree),
                   testing::hex_field(v, "group_id")});
  }
  return out;
}

TEST(TreeValidation, EveryVectorTreeValidates) {
  const auto trees = vector_trees();
  ASSERT_EQ(trees.size(), 28u);
  for (std::size_t k = 0; k < trees.size(); ++k) {
    const auto& t = trees[k];
    ASSERT_NE(t.suite, nullptr);
    const auto status = validate_tree(*t.suite, t.tree, t.group_id, {});
    EXPECT_TRUE(status.has_value()) << "entry " << k << ": " << status.error().message;
  }
}

// Entry 13 (suite 1): eight leaves, leaf 0 added a member after the last
// commit, so node 7 lists leaf 5 as unmerged.
TEST(TreeValidation, DamagedTreesAreRefused) {
  const auto trees = vector_trees();
  ASSERT_GT(trees.size(), 13u);
  const VectorTree& base = trees[13];
  // Confirms that the entry still has the shape that the damage below relies on.
  ASSERT_EQ(base.tree.unmerged_leaves(7), std::vector<std::uint32_t>{5});
  // The undamaged tree must pass, so each refusal below comes from its single change.
  ASSERT_TRUE(validate_tree(*base.suite, base.tree, base.group_id, {}).has_value());

  // Leaf 5 is covered by no parent hash, so damage there meets the leaf checks.
  struct Damage {
    const char* what;
    const char* fault;
    std::function<void(RatchetTree&)> change;
  };
  const std::vector<Damage> damage = {
      {"parent hash changed", "not parent-hash valid",
       [](RatchetTree& t) {
         // An extra byte changes node 7's content, which the parent hash stored below it covers,
         // so the chain no longer matches.
         ParentNode p = *t.parent(7);
         p.parent_hash.push_back(0);
         t.set_parent(7, p);
       }},
      {"parent key changed", "not parent-hash valid",
       [](RatchetTree& t) {
         ParentNode p = *t.parent(3);
         // Flipping one bit of node 3's key changes the input of the parent hash that covers node
         // 3.
         p.encryption_key[0] ^= 1;
         t.set_parent(3, p);
       }},
      {"unmerged leaf dropped", "not parent-hash valid",
       [](RatchetTree& t) {
         ParentNode p = *t.parent(7);
         // The unmerged-leaf list is part of the hashed parent content too.
         p.unmerged_leaves.clear();
         t.set_parent(7, p);
       }},
      {"member under a parent blanked", "not parent-hash valid", [](RatchetTree& t) { t.blank(2); }},
      {"leaf signature broken", "bad signature",
       [](RatchetTree& t) {
         LeafNode l = *t.leaf(5);
         l.signature[0] ^= 1;
         t.set_leaf(5, l);
       }},
      {"encryption key repeated", "repeats an encryption key",
       [](RatchetTree& t) {
         LeafNode l = *t.leaf(5);
         // Copying leaf 1's key makes two leaves share one encryption key.
         l.encryption_key = t.leaf(1)->encryption_key;
         t.set_leaf(5, l);
       }},
      // Unmerged leaves are checked before the parent hashes resolve with them.
      {"unmerged leaf blanked", "unmerged leaf 5 of node 7 is not a member", [](RatchetTree& t) { t.blank(10); }},
      {"unmerged leaf past the tree", "unmerged leaf 2147483649 of node 7 is not a member",
       [](RatchetTree& t) {
         // Leaf 1 is a member, so only a bound check on the index itself can refuse this entry.
         ParentNode p = *t.parent(7);
         p.unmerged_leaves.push_back(0x80000001);  // 2 * l wraps onto leaf 1's node
         t.set_parent(7, p);
       }},
  };
  for (const auto& d : damage) {
    // Each kind of damage starts from a fresh copy, so faults never pile up.
    RatchetTree tree = base.tree;
    d.change(tree);
    const auto status = validate_tree(*base.suite, tree, base.group_id, {});
    ASSERT_FALSE(status.has_value()) << d.what;
    // The message is matched as well as the failure, so a refusal for some other reason does not
    // count.
    EXPECT_NE(status.error().message.find(d.fault), std::string::npos) << d.what << ": " << status.error().message;
  }
  // The signature binds the group id.
  Bytes other_group = base.group_id;
  other_group.push_back(0);
  EXPECT_FALSE(validate_tree(*base.suite, base.tree, other_group, {}).has_value());
}

TEST(TreeValidation, LeafRules) {
  const auto trees = vector_trees();
  ASSERT_GT(trees.size(), 13u);
  const VectorTree& base = trees[13];
  // Leaf 5 came from a key package, so the source checks below have a known answer.
  const LeafNode& leaf = *base.tree.leaf(5);
  ASSERT_EQ(leaf.leaf_node_source, LeafNodeSource::key_package);
  const auto check = [&](const LeafNode& l, const ExtensionList& ext, LeafNodeRules rules) {
    return validate_leaf_node(*base.suite, l, base.group_id, 5, ext, rules).has_value();
  };
  EXPECT_TRUE(check(leaf, {}, {}));
  // Expecting the key_package source with a check time equal to not_before passes, so that lower
  // bound is inclusive.
  EXPECT_TRUE(check(leaf, {}, {LeafNodeSource::key_package, leaf.lifetime.not_before}));
  // The same leaf claimed as coming from a commit is refused.
  EXPECT_FALSE(check(leaf, {}, {LeafNodeSource::commit, std::nullopt}));
  // Skipped when not_after is the largest value, since adding one would wrap to 0.
  if (leaf.lifetime.not_after < UINT64_MAX) {
    EXPECT_FALSE(check(leaf, {}, {std::nullopt, leaf.lifetime.not_after + 1}));
  }

  RequiredCapabilities required;
  // A group requirement for extension type 0x0a0a: the leaf passes exactly when its own
  // capabilities list that type, as the expected value below computes.
  required.extension_types.push_back(static_cast<ExtensionType>(0x0a0a));
  const ExtensionList group_ext{make_extension(required).value()};
  EXPECT_EQ(check(leaf, group_ext, {}),
            std::find(leaf.capabilities.extensions.begin(), leaf.capabilities.extensions.end(),
                      static_cast<ExtensionType>(0x0a0a)) != leaf.capabilities.extensions.end());

  // Placing a leaf: its keys must be new to the tree.
  EXPECT_TRUE(validate_leaf_in_tree(base.tree, leaf, 5).has_value());
  // At its own index the leaf replaces itself, so none of its keys repeats; at index 4 its keys
  // collide with leaf 5's.
  EXPECT_FALSE(validate_leaf_in_tree(base.tree, leaf, 4).has_value());
}

}  // namespace
}  // namespace lumafen::mls
