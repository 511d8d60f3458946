/*
 * Tests the index arithmetic of the array-laid-out tree: node count, root, children, parent,
 * sibling, direct path, copath and common ancestor. One test walks ten known-answer entries node
 * by node. Others trace an eight-leaf tree by hand and compare common_ancestor, over every pair of
 * nodes in a 16-leaf tree, with the lowest node the two direct paths share. The last test probes
 * the edges: nodes past the tree, an odd leaf count and the largest leaf count.
 */
#include "mls/tree/tree_math.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

// The vectors write a missing child, parent or sibling as JSON null, which maps to nullopt to
// match the tree functions.
std::optional<std::uint32_t> opt(const nlohmann::json& j) {
  if (j.is_null()) return std::nullopt;
  return j.get<std::uint32_t>();
}

TEST(TreeMath, MatchesKnownAnswers) {
  const auto file = testing::load_vector_file("tree-math.json");
  ASSERT_EQ(file.size(), 10u);
  for (const auto& v : file) {
    const auto n = v.at("n_leaves").get<std::uint32_t>();
    SCOPED_TRACE("n_leaves " + std::to_string(n));
    const auto width = v.at("n_nodes").get<std::uint32_t>();
    EXPECT_EQ(node_width(n), width);
    EXPECT_EQ(root_node(n), v.at("root").get<std::uint32_t>());
    // The per-node arrays must have one element per node, or the loop would index past them.
    ASSERT_EQ(v.at("left").size(), width);
    for (std::uint32_t i = 0; i < width; ++i) {
      EXPECT_EQ(left_child(i), opt(v.at("left")[i])) << i;
      EXPECT_EQ(right_child(i), opt(v.at("right")[i])) << i;
      EXPECT_EQ(parent_node(i, n), opt(v.at("parent")[i])) << i;
      EXPECT_EQ(sibling_node(i, n), opt(v.at("sibling")[i])) << i;
    }
  }
}

TEST(TreeMath, PathsOfAnEightLeafTree) {
  // Leaf 2 is node 4: its parents are 5, 3, 7 and its copath 6, 1, 11.
  EXPECT_EQ(direct_path(4, 8), (std::vector<std::uint32_t>{5, 3, 7}));
  EXPECT_EQ(copath(4, 8), (std::vector<std::uint32_t>{6, 1, 11}));
  // Node 7 is the root of eight leaves, so it has no direct path and no copath.
  EXPECT_TRUE(direct_path(7, 8).empty());
  EXPECT_TRUE(copath(7, 8).empty());
  // A one-leaf tree is node 0 alone, so that node is the root.
  EXPECT_TRUE(direct_path(0, 1).empty());
  // Leaf 7 is node 14, the rightmost; its path climbs through 13 and 11 to the root 7.
  EXPECT_EQ(direct_path(14, 8), (std::vector<std::uint32_t>{13, 11, 7}));
}

TEST(TreeMath, CommonAncestorAgreesWithDirectPaths) {
  const std::uint32_t n = 16;
  // Sixteen leaves give 31 nodes, so 961 ordered pairs are compared, each node paired with itself
  // included.
  for (std::uint32_t a = 0; a < node_width(n); ++a) {
    for (std::uint32_t b = 0; b < node_width(n); ++b) {
      // The lowest node on both paths (each path including the node itself).
      auto pa = direct_path(a, n);
      // Putting the node first lets it be the answer when it is the other node or one of its
      // ancestors.
      pa.insert(pa.begin(), a);
      auto pb = direct_path(b, n);
      pb.insert(pb.begin(), b);
      std::optional<std::uint32_t> want;
      // pa runs upward from the node, so the first element also found in pb is the lowest shared
      // node.
      for (auto x : pa) {
        if (std::find(pb.begin(), pb.end(), x) != pb.end()) {
          want = x;
          break;
        }
      }
      ASSERT_TRUE(want);
      EXPECT_EQ(common_ancestor(a, b), *want) << a << " " << b;
    }
  }
}

TEST(TreeMath, NodesOutsideTheTreeHaveNoParent) {
  // Node 15 lies past node 14, the last node of an eight-leaf tree.
  EXPECT_EQ(parent_node(15, 8), std::nullopt);
  EXPECT_EQ(sibling_node(7, 8), std::nullopt);
  // Node 6 is a leaf, so it has no children.
  EXPECT_EQ(left_child(6), std::nullopt);
  // A three-leaf tree: leaf 2 (node 4) hangs directly below the root.
  EXPECT_EQ(root_node(3), 3u);
  EXPECT_EQ(parent_node(4, 3), 3u);
  EXPECT_EQ(sibling_node(4, 3), 1u);
  // At the largest leaf count, the node count and the root still fit in 32 bits without wrapping.
  EXPECT_EQ(node_width(max_leaf_count), 0xffffffffu);
  EXPECT_EQ(root_node(max_leaf_count), 0x7fffffffu);
}

}  // namespace
}  // namespace lumafen::mls
