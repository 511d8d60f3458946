/*
 * Index arithmetic for a left-balanced binary tree laid out in an array. A node's level is its
 * count of trailing one bits, and children and parents are found by flipping bits at that level.
 * Functions taking n_leaves bound their results to node_width(n_leaves) nodes; the others work on
 * the unbounded tree.
 */
#include "mls/tree/tree_math.h"

#include <bit>

namespace lumafen::mls {

namespace {

// Parent in the infinite tree: may lie beyond the right edge of a finite one.
std::uint32_t raw_parent(std::uint32_t x) {
  const std::uint32_t k = node_level(x);
  const std::uint32_t b = (x >> (k + 1)) & 1;
  // Sets bit k and clears bit k+1 if it was set: 2 (k=0, bit 1 set) gives 1, 4 gives 5, and 5
  // (k=1, bit 2 set) gives 3.
  return (x | (std::uint32_t{1} << k)) ^ (b << (k + 1));
}

}  // namespace

std::uint32_t node_level(std::uint32_t node) {
  return static_cast<std::uint32_t>(std::countr_one(node));
}

std::uint32_t node_width(std::uint32_t n_leaves) {
  return n_leaves == 0 ? 0 : 2 * (n_leaves - 1) + 1;
}

std::uint32_t root_node(std::uint32_t n_leaves) {
  // 3 leaves give width 5, floor 4 and root 3; 5 leaves give width 9 and root 7.
  return std::bit_floor(node_width(n_leaves)) - 1;
}

std::optional<std::uint32_t> left_child(std::uint32_t node) {
  const std::uint32_t k = node_level(node);
  if (k == 0) return std::nullopt;
  // Node 3 at level 2 has left child 3 ^ 2 = 1, and right_child gives 3 ^ 6 = 5.
  return node ^ (std::uint32_t{1} << (k - 1));
}

std::optional<std::uint32_t> right_child(std::uint32_t node) {
  const std::uint32_t k = node_level(node);
  if (k == 0) return std::nullopt;
  return node ^ (std::uint32_t{3} << (k - 1));
}

std::optional<std::uint32_t> parent_node(std::uint32_t node, std::uint32_t n_leaves) {
  const std::uint32_t width = node_width(n_leaves);
  const std::uint32_t root = root_node(n_leaves);
  if (node >= width || node == root) return std::nullopt;
  // With 3 leaves (width 5), node 4's raw parent 5 is past the edge, so the climb goes on to 3.
  std::uint32_t p = raw_parent(node);
  // In a tree that is not full, skip ancestors past the right edge.
  while (p >= width) p = raw_parent(p);
  return p;
}

std::optional<std::uint32_t> sibling_node(std::uint32_t node, std::uint32_t n_leaves) {
  const auto p = parent_node(node, n_leaves);
  if (!p) return std::nullopt;
  const std::uint32_t l = *left_child(*p);
  return node == l ? *right_child(*p) : l;
}

std::vector<std::uint32_t> direct_path(std::uint32_t node, std::uint32_t n_leaves) {
  std::vector<std::uint32_t> out;
  for (auto p = parent_node(node, n_leaves); p; p = parent_node(*p, n_leaves)) out.push_back(*p);
  return out;
}

std::vector<std::uint32_t> copath(std::uint32_t node, std::uint32_t n_leaves) {
  std::vector<std::uint32_t> out;
  for (auto s = sibling_node(node, n_leaves); s; ) {
    out.push_back(*s);
    node = *parent_node(node, n_leaves);
    s = sibling_node(node, n_leaves);
  }
  return out;
}

bool in_subtree(std::uint32_t node, std::uint32_t top) {
  const std::uint32_t k = node_level(top);
  // The subtree of `top` spans the nodes top - (2^k - 1) .. top + (2^k - 1).
  const std::uint64_t half = (std::uint64_t{1} << k) - 1;
  // The comparison is done in 64 bits so the span does not wrap near the top of the index range;
  // node 3 spans 0..6.
  return std::uint64_t{node} + half >= top && node <= std::uint64_t{top} + half;
}

std::uint32_t common_ancestor(std::uint32_t a, std::uint32_t b) {
  if (in_subtree(a, b)) return b;
  if (in_subtree(b, a)) return a;
  std::uint32_t k = 0;
  // Neither node contains the other here, so a and b differ and k ends at least 1. For 0 and 4,
  // three shifts meet at 0, giving 0 + 4 - 1 = 3.
  while (a != b) {
    a >>= 1;
    b >>= 1;
    ++k;
  }
  return (a << k) + (std::uint32_t{1} << (k - 1)) - 1;
}

}  // namespace lumafen::mls
