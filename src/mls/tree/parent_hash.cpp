/*
 * Computes and checks parent hashes over a RatchetTree. parent_hash_of hashes a parent's key and
 * its own parent_hash together with the tree hash of its copath child, taken with the parent's
 * unmerged leaves removed. set_path_parent_hashes writes these values top-down along a committer's
 * filtered direct path. verify_parent_hashes recomputes the same hash for every non-blank parent
 * and looks for it in the parent_hash fields of each child's resolution.
 */
#include "mls/tree/parent_hash.h"

#include <algorithm>

#include "mls/tree/tree_hash.h"
#include "mls/tree/tree_math.h"

namespace lumafen::mls {

namespace {

// The parent_hash field of a node, if it has one.
const Bytes* parent_hash_field(const RatchetTree& tree, std::uint32_t node) {
  if (tree.is_blank(node)) return nullptr;
  const Node& n = *tree.node(node);
  // Only a leaf whose source is commit carries a parent hash that can match; other leaves count as
  // having none.
  if (n.is_leaf()) return n.leaf().leaf_node_source == LeafNodeSource::commit ? &n.leaf().parent_hash : nullptr;
  return &n.parent().parent_hash;
}

}  // namespace

Result<Bytes> parent_hash_input_hash(const CipherSuite& suite, BytesView encryption_key, BytesView parent_hash,
                                     BytesView original_sibling_tree_hash) {
  Writer w;
  LF_MLS_TRY(encode_opaque(w, encryption_key));
  LF_MLS_TRY(encode_opaque(w, parent_hash));
  LF_MLS_TRY(encode_opaque(w, original_sibling_tree_hash));
  return suite.hash(w.data());
}

Result<Bytes> parent_hash_of(const CipherSuite& suite, const RatchetTree& tree, std::uint32_t parent,
                             std::uint32_t sibling) {
  const ParentNode* p = tree.parent(parent);
  if (!p) return fail(Errc::invalid, "parent hash of a blank node");
  auto sibling_hash = tree_hash_without(suite, tree, sibling, p->unmerged_leaves);
  if (!sibling_hash) return sibling_hash;
  return parent_hash_input_hash(suite, p->encryption_key, p->parent_hash, *sibling_hash);
}

Result<Bytes> set_path_parent_hashes(const CipherSuite& suite, RatchetTree& tree, std::uint32_t leaf_index) {
  const auto path = tree.filtered_direct_path(leaf_index);
  const std::uint32_t leaf = leaf_to_node(leaf_index);
  Bytes above;  // the parent hash of the next node up; empty above the top
  // The walk runs root first, because each node's hash needs its own parent_hash, which is the
  // hash of the node above. For leaf 0 of a full four-leaf tree with path [1, 3]: node 3 gets an
  // empty field and yields H3 against copath child 5, node 1 gets H3 and yields H1 against node 2,
  // and H1 is returned for the leaf.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const ParentNode* p = tree.parent(*it);
    if (!p) return fail(Errc::invalid, "blank node on a filtered direct path");
    ParentNode updated = *p;
    updated.parent_hash = std::move(above);
    // The field is written back before hashing because parent_hash_of reads it from the tree;
    // set_parent also drops the cached hashes above.
    tree.set_parent(*it, std::move(updated));
    auto hash = parent_hash_of(suite, tree, *it, tree.copath_child(*it, leaf));
    if (!hash) return hash;
    above = std::move(*hash);
  }
  return above;
}

Status verify_parent_hashes(const CipherSuite& suite, const RatchetTree& tree) {
  for (std::uint32_t p = 1; p < tree.node_count(); p += 2) {
    const ParentNode* parent = tree.parent(p);
    if (!parent) continue;
    std::size_t valid = 0;
    for (const std::uint32_t child : {*left_child(p), *right_child(p)}) {
      const std::uint32_t sibling = child == *left_child(p) ? *right_child(p) : *left_child(p);
      auto hash = parent_hash_of(suite, tree, p, sibling);
      if (!hash) return std::unexpected(std::move(hash).error());
      const auto res = tree.resolution(child);
      // P's unmerged leaves below C, as node indices.
      std::vector<std::uint32_t> unmerged;
      for (std::uint32_t l : parent->unmerged_leaves)
        if (in_subtree(leaf_to_node(l), child)) unmerged.push_back(leaf_to_node(l));
      std::sort(unmerged.begin(), unmerged.end());
      for (const std::uint32_t d : res) {
        const Bytes* field = parent_hash_field(tree, d);
        if (!field || *field != *hash) continue;
        std::vector<std::uint32_t> rest;
        for (std::uint32_t r : res)
          if (r != d) rest.push_back(r);
        std::sort(rest.begin(), rest.end());
        // A descendant counts only if the rest of C's resolution is exactly the parent's unmerged
        // leaves below C, compared as sorted node indices.
        if (rest == unmerged) ++valid;
      }
    }
    // Exactly one match across both children is required, so no match fails and so does one under
    // each child.
    if (valid != 1)
      return fail(Errc::invalid, "parent node " + std::to_string(p) + " is not parent-hash valid");
  }
  return ok();
}

}  // namespace lumafen::mls
