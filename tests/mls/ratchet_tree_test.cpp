/*
 * Tests the ratchet tree's node layout and membership rules: resolutions, filtered direct paths,
 * where adds land, how removes shrink the tree, the checked travelling form, and the tree hash.
 * Leaf i sits at node 2i, and parents sit at odd indices. Trees are built with add_leaf,
 * remove_leaf and set_parent, and then checked node by node. The last test runs every node's hash
 * and resolution against a vector file.
 */
#include "mls/tree/ratchet_tree.h"

#include <gtest/gtest.h>

#include "crypto/cipher_suite.h"
#include "mls/support/vector_json.h"
#include "mls/tree/tree_hash.h"

namespace lumafen::mls {
namespace {

LeafNode member(std::uint8_t id) {
  LeafNode leaf;
  // The id byte makes each member's keys and credential distinct.
  leaf.encryption_key = Bytes{id, 0xe0};
  leaf.signature_key = Bytes{id, 0x51};
  leaf.credential = Credential::basic(Bytes{id});
  return leaf;
}

ParentNode parent_key(std::uint8_t id, std::vector<std::uint32_t> unmerged = {}) {
  // Only the encryption key and the unmerged list are filled; the middle field is left empty.
  return ParentNode{Bytes{id, 0xa0}, {}, std::move(unmerged)};
}

// Figure 10 of the tree's design: leaves A B _ D E F _ H, X[B] over A..D,
// Y over E F, everything else blank.
RatchetTree figure_ten() {
  RatchetTree tree = RatchetTree::with_first_leaf(member(0));
  for (std::uint8_t i = 1; i < 8; ++i) tree.add_leaf(member(i));
  // The removals blank leaves 2 and 6, which are nodes 4 and 12.
  tree.remove_leaf(2).value();
  tree.remove_leaf(6).value();
  // Node 3 spans leaves 0..3 and node 9 spans leaves 4 and 5.
  tree.set_parent(3, parent_key(0x0a, {1}));
  tree.set_parent(9, parent_key(0x0b));
  return tree;
}

TEST(RatchetTree, ResolutionsOfBlanksAndUnmergedLeaves) {
  const RatchetTree tree = figure_ten();
  ASSERT_EQ(tree.leaf_count(), 8u);
  // Node 3 is itself non-blank, so its resolution is the node plus its unmerged leaf 1, which sits
  // at node 2.
  EXPECT_EQ(tree.resolution(3), (std::vector<std::uint32_t>{3, 2}));
  EXPECT_TRUE(tree.resolution(4).empty());
  EXPECT_TRUE(tree.resolution(12).empty());
  // The root is blank. Node 3 gives {3, 2}, blank node 11 splits into node 9 and blank node 13,
  // and node 13 gives only node 14 (leaf 7), because node 12 is blank.
  EXPECT_EQ(tree.resolution(7), (std::vector<std::uint32_t>{3, 2, 9, 14}));
  // Excluding a leaf takes it out of unmerged lists and as a leaf.
  EXPECT_EQ(tree.resolution(7, {1, 7}), (std::vector<std::uint32_t>{3, 9}));
}

TEST(RatchetTree, FilteredDirectPathSkipsEmptyCopathSubtrees) {
  // Figure 11: A B _ _ E F G _ with T over A B, X over E F, Y over 4..7.
  RatchetTree tree = RatchetTree::with_first_leaf(member(0));
  for (std::uint8_t i = 1; i < 7; ++i) tree.add_leaf(member(i));
  tree.remove_leaf(2).value();
  tree.remove_leaf(3).value();
  tree.set_parent(1, parent_key(1));
  tree.set_parent(9, parent_key(2));
  tree.set_parent(11, parent_key(3));
  // Leaf 0's path is 1, 3, 7. Node 3 is dropped because its copath child, node 5 over blank leaves
  // 2 and 3, resolves to nothing.
  EXPECT_EQ(tree.filtered_direct_path(0), (std::vector<std::uint32_t>{1, 7}));
  EXPECT_EQ(tree.filtered_direct_path(4), (std::vector<std::uint32_t>{9, 11, 7}));
  // Leaf 6's path is 13, 11, 7. Node 13 is dropped because its copath child, node 14, is an empty
  // leaf.
  EXPECT_EQ(tree.filtered_direct_path(6), (std::vector<std::uint32_t>{11, 7}));
  // copath_child gives the child of the first node that is not on the way down to the second.
  EXPECT_EQ(tree.copath_child(11, 12), 9u);
  EXPECT_EQ(tree.copath_child(7, 12), 3u);
}

TEST(RatchetTree, AddFillsTheLeftmostBlankThenExtends) {
  RatchetTree tree = RatchetTree::with_first_leaf(member(0));
  EXPECT_EQ(tree.add_leaf(member(1)), 1u);
  EXPECT_EQ(tree.node_count(), 3u);
  tree.set_parent(1, parent_key(9));
  // No blank leaf is left, so the tree doubles to four leaves and seven nodes.
  EXPECT_EQ(tree.add_leaf(member(2)), 2u);
  EXPECT_EQ(tree.node_count(), 7u);
  EXPECT_EQ(tree.add_leaf(member(3)), 3u);
  tree.remove_leaf(1).value();
  EXPECT_TRUE(tree.is_blank(1));
  // Unmerged at every non-blank ancestor, in the order added.
  tree.set_parent(5, parent_key(8));
  tree.set_parent(3, parent_key(7, {3}));
  // Leaf 1 is the leftmost blank leaf, so it is filled before any new leaf is added.
  EXPECT_EQ(tree.add_leaf(member(4)), 1u);
  // Node 3 is the only non-blank ancestor of leaf 1, so leaf 1 is appended after the existing 3.
  // Node 5 is not on its path and gets nothing.
  EXPECT_EQ(tree.unmerged_leaves(3), (std::vector<std::uint32_t>{3, 1}));
  EXPECT_EQ(tree.unmerged_leaves(5), std::vector<std::uint32_t>{});
}

TEST(RatchetTree, RemoveTruncatesTheEmptyRightHalf) {
  RatchetTree tree = RatchetTree::with_first_leaf(member(0));
  for (std::uint8_t i = 1; i < 5; ++i) tree.add_leaf(member(i));
  // Five leaves round up to a width of eight.
  ASSERT_EQ(tree.leaf_count(), 8u);
  tree.remove_leaf(4).value();
  // Removing leaf 4 empties leaves 4..7, so the right half is cut off.
  EXPECT_EQ(tree.leaf_count(), 4u);
  tree.remove_leaf(1).value();
  // Leaves 2 and 3 still hold members, so the width stays four.
  EXPECT_EQ(tree.leaf_count(), 4u);
  tree.remove_leaf(3).value();
  tree.remove_leaf(2).value();
  EXPECT_EQ(tree.leaf_count(), 1u);
  // After the shrink, leaf 2 lies past the tree, so removing it fails, as does removing leaf 7.
  EXPECT_FALSE(tree.remove_leaf(2).has_value());
  EXPECT_FALSE(tree.remove_leaf(7).has_value());
}

TEST(RatchetTree, TravellingFormDropsTrailingBlanksAndIsChecked) {
  RatchetTree tree = RatchetTree::with_first_leaf(member(0));
  tree.add_leaf(member(1));
  tree.add_leaf(member(2));
  ASSERT_EQ(tree.node_count(), 7u);
  const auto ext = tree.to_extension();
  // Leaf 3 (node 6) and its parent, node 5, are blank at the end, so the travelling form keeps
  // nodes 0..4.
  EXPECT_EQ(ext.nodes.size(), 5u);
  const auto back = RatchetTree::from_extension(ext);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, tree);

  auto trailing = ext;
  // A blank node on the end is refused, so the travelling form has only one valid length.
  trailing.nodes.emplace_back();
  EXPECT_FALSE(RatchetTree::from_extension(trailing).has_value());
  EXPECT_FALSE(RatchetTree::from_extension(RatchetTreeExtension{}).has_value());
  auto misplaced = ext;
  // Node 1 is a parent position, so a leaf there is refused. Likewise a parent at node 2, a leaf
  // position, is refused below.
  misplaced.nodes[1] = Node{member(9)};
  EXPECT_FALSE(RatchetTree::from_extension(misplaced).has_value());
  misplaced = ext;
  misplaced.nodes[2] = Node{parent_key(9)};
  EXPECT_FALSE(RatchetTree::from_extension(misplaced).has_value());
}

// A decoded unmerged leaf is a number from outside: it must name a member
// of the tree, else resolutions would hand blank or out-of-range nodes (2 * l
// wrapping in 32 bits for the largest ones) to whoever encrypts to them.
TEST(RatchetTree, UnmergedLeavesMustBeMembers) {
  const RatchetTree base = figure_ten();
  struct Case {
    const char* what;
    std::uint32_t leaf;
  } cases[] = {
      {"blank leaf", 2},
      {"first leaf past the tree", 8},
      {"wraps onto leaf 1's node", 0x80000001},
      {"largest index", UINT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RatchetTree tree = base;
    tree.set_parent(3, parent_key(0x0a, {1, c.leaf}));
    const auto ext = tree.to_extension();
    const auto built = RatchetTree::from_extension(ext);
    ASSERT_FALSE(built.has_value());
    EXPECT_NE(built.error().message.find("unmerged leaf " + std::to_string(c.leaf)), std::string::npos)
        << built.error().message;
    // The byte-decoding entry point must refuse the same tree.
    EXPECT_FALSE(RatchetTree::deserialize(serialize(ext).value()).has_value());
    // A tree changed in memory still resolves to members' nodes only.
    EXPECT_EQ(tree.resolution(3), (std::vector<std::uint32_t>{3, 2}));
    EXPECT_EQ(tree.resolution(7), (std::vector<std::uint32_t>{3, 2, 9, 14}));
  }
  // The unchanged base is accepted, so each refusal above comes only from the added entry.
  EXPECT_TRUE(RatchetTree::from_extension(base.to_extension()).has_value());
}

TEST(TreeHash, CacheFollowsChanges) {
  const CipherSuite& suite = *find_cipher_suite(1);
  RatchetTree tree = figure_ten();
  const auto before = root_tree_hash(suite, tree).value();
  RatchetTree fresh = RatchetTree::from_extension(tree.to_extension()).value();
  // A freshly built copy must hash the same, so whatever the original holds from before matches a
  // new computation.
  EXPECT_EQ(root_tree_hash(suite, fresh).value(), before);
  tree.set_leaf(7, member(0x77));
  const auto after = root_tree_hash(suite, tree).value();
  // Changing a leaf must change the root hash rather than return an earlier value.
  EXPECT_NE(after, before);
  fresh.set_leaf(7, member(0x77));
  // The changed tree's hash must equal that of a fresh tree with the same change, so the update is
  // exact and not merely different.
  EXPECT_EQ(root_tree_hash(suite, RatchetTree::from_extension(fresh.to_extension()).value()).value(), after);
  tree.remove_leaf(7).value();
  fresh = RatchetTree::from_extension(tree.to_extension()).value();
  // The same holds after a removal, which also reshapes the tree.
  EXPECT_EQ(root_tree_hash(suite, tree).value(), root_tree_hash(suite, fresh).value());
}

TEST(TreeValidationVectors, TreeHashesAndResolutions) {
  const auto file = testing::load_vector_file("tree-validation.cs1-3.json");
  ASSERT_EQ(file.size(), 28u);
  for (std::size_t k = 0; k < file.size(); ++k) {
    const auto& v = file[k];
    SCOPED_TRACE("entry " + std::to_string(k));
    const CipherSuite* suite = find_cipher_suite(v.at("cipher_suite").get<std::uint16_t>());
    ASSERT_NE(suite, nullptr);
    auto tree = RatchetTree::deserialize(testing::hex_field(v, "tree"));
    ASSERT_TRUE(tree.has_value()) << tree.error().message;
    // Re-serializing must give back the exact input bytes.
    EXPECT_EQ(tree->serialize().value(), testing::hex_field(v, "tree"));
    const auto& hashes = v.at("tree_hashes");
    const auto& resolutions = v.at("resolutions");
    // The file lists one hash and one resolution per node, blank nodes included.
    ASSERT_EQ(hashes.size(), tree->node_count());
    ASSERT_EQ(resolutions.size(), tree->node_count());
    for (std::uint32_t i = 0; i < tree->node_count(); ++i) {
      EXPECT_EQ(hex_encode(tree_hash(*suite, *tree, i).value()), hashes[i].get<std::string>()) << i;
      EXPECT_EQ(tree->resolution(i), resolutions[i].get<std::vector<std::uint32_t>>()) << i;
    }
  }
}

}  // namespace
}  // namespace lumafen::mls
