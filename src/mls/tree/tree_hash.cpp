/*
 * Computes tree hashes by recursion from a node down to its leaves. Each leaf is hashed from its
 * index and optional body, and each parent from its optional body plus both child hashes. A result
 * is stored in the tree's cache whenever no removed leaf lies below the node, so later calls reuse
 * the subtrees that edits left alone. tree_hash_without runs the same walk, treating the listed
 * leaves as blank and trimming them from unmerged lists.
 */
#include "mls/tree/tree_hash.h"

#include <algorithm>

#include "mls/tree/tree_math.h"

namespace lumafen::mls {

namespace {

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

bool any_leaf_below(const std::vector<std::uint32_t>& leaves, std::uint32_t node) {
  for (std::uint32_t l : leaves)
    if (in_subtree(leaf_to_node(l), node)) return true;
  return false;
}

Result<Bytes> leaf_hash(const CipherSuite& suite, const RatchetTree& tree, std::uint32_t node,
                        const std::vector<std::uint32_t>& removed) {
  const std::uint32_t index = node_to_leaf(node);
  // A removed leaf is hashed as a blank one at the same index.
  const LeafNode* leaf = contains(removed, index) ? nullptr : tree.leaf(index);
  Writer w;
  LF_MLS_TRY(encode(w, NodeType::leaf));
  w.u32(index);
  w.u8(leaf ? 1 : 0);
  if (leaf) LF_MLS_TRY(encode(w, *leaf));
  return suite.hash(w.data());
}

// Recursion depth is the tree's height (at most 32).
Result<Bytes> node_hash(const CipherSuite& suite, const RatchetTree& tree, std::uint32_t node,
                        const std::vector<std::uint32_t>& removed) {
  // With no removed leaf below, the result equals the plain tree hash, so the cache may be read
  // and filled.
  const bool cacheable = removed.empty() || !any_leaf_below(removed, node);
  if (cacheable) {
    if (const Bytes* h = tree.cached_hash(node)) return *h;
  }
  Result<Bytes> out;
  if (is_leaf_node(node)) {
    out = leaf_hash(suite, tree, node, removed);
  } else {
    auto left = node_hash(suite, tree, *left_child(node), removed);
    if (!left) return left;
    auto right = node_hash(suite, tree, *right_child(node), removed);
    if (!right) return right;
    Writer w;
    LF_MLS_TRY(encode(w, NodeType::parent));
    const ParentNode* p = tree.parent(node);
    // A presence byte marks a blank parent, whose hash then covers only the tag and the two child
    // hashes.
    w.u8(p ? 1 : 0);
    if (p) {
      if (cacheable) {
        LF_MLS_TRY(encode(w, *p));
      } else {
        ParentNode trimmed = *p;
        // Only leaves listed in removed are dropped; the rest of the list keeps its order.
        std::erase_if(trimmed.unmerged_leaves, [&](std::uint32_t l) { return contains(removed, l); });
        LF_MLS_TRY(encode(w, trimmed));
      }
    }
    LF_MLS_TRY(encode_opaque(w, *left));
    LF_MLS_TRY(encode_opaque(w, *right));
    out = suite.hash(w.data());
  }
  // Hashes taken with removed leaves below are never stored, so they cannot leak into plain tree
  // hashes.
  if (out && cacheable) tree.store_hash(node, *out);
  return out;
}

}  // namespace

Result<Bytes> tree_hash(const CipherSuite& suite, const RatchetTree& tree, std::uint32_t node) {
  // node_hash has no range check of its own, so both entry points bound the node here.
  if (node >= tree.node_count()) return fail(Errc::invalid, "tree hash of a node outside the tree");
  return node_hash(suite, tree, node, {});
}

Result<Bytes> root_tree_hash(const CipherSuite& suite, const RatchetTree& tree) {
  if (tree.node_count() == 0) return fail(Errc::invalid, "tree hash of an empty tree");
  return tree_hash(suite, tree, tree.root());
}

Result<Bytes> tree_hash_without(const CipherSuite& suite, const RatchetTree& tree, std::uint32_t node,
                                const std::vector<std::uint32_t>& removed) {
  if (node >= tree.node_count()) return fail(Errc::invalid, "tree hash of a node outside the tree");
  return node_hash(suite, tree, node, removed);
}

}  // namespace lumafen::mls
