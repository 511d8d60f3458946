#pragma once
// Index arithmetic of the array-based binary tree: leaves sit at even node
// indices (leaf i at node 2i), parents at odd ones. Trees here always have a
// power-of-two number of leaves; the functions still stay within the node
// width for other counts. Leaf counts above 2^31 are not representable.
#include <cstdint>
#include <optional>
#include <vector>

namespace lumafen::mls {

inline constexpr std::uint32_t max_leaf_count = std::uint32_t{1} << 31;

constexpr std::uint32_t leaf_to_node(std::uint32_t leaf) { return 2 * leaf; }
constexpr std::uint32_t node_to_leaf(std::uint32_t node) { return node / 2; }
constexpr bool is_leaf_node(std::uint32_t node) { return (node & 1) == 0; }

// Leaves are level 0, their parents level 1, and so on.
std::uint32_t node_level(std::uint32_t node);

// Number of nodes of a tree with n_leaves leaves (0 for none).
std::uint32_t node_width(std::uint32_t n_leaves);

// Root of a tree with n_leaves >= 1 leaves.
std::uint32_t root_node(std::uint32_t n_leaves);

// Children of a parent node; none for a leaf.
std::optional<std::uint32_t> left_child(std::uint32_t node);
std::optional<std::uint32_t> right_child(std::uint32_t node);

// None for the root and for nodes outside the tree.
std::optional<std::uint32_t> parent_node(std::uint32_t node, std::uint32_t n_leaves);
std::optional<std::uint32_t> sibling_node(std::uint32_t node, std::uint32_t n_leaves);

// Ancestors from the node's parent up to the root; empty for the root.
std::vector<std::uint32_t> direct_path(std::uint32_t node, std::uint32_t n_leaves);
// Siblings of the node and of each ancestor below the root.
std::vector<std::uint32_t> copath(std::uint32_t node, std::uint32_t n_leaves);

// Lowest node whose subtree holds both nodes.
std::uint32_t common_ancestor(std::uint32_t a, std::uint32_t b);

// Whether `node` lies in the subtree below (or at) `top`.
bool in_subtree(std::uint32_t node, std::uint32_t top);

}  // namespace lumafen::mls
