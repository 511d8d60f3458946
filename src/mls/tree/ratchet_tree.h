#pragma once
// The public ratchet tree of a group: an array of optional nodes, leaves at
// even indices and parents at odd ones, always 2^d leaves wide. Private keys
// live elsewhere; this is what every member and joiner agrees on.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "mls/wire/leaf_node.h"
#include "mls/tree/node.h"
#include "mls/tree/parent_node.h"
#include "mls/result.h"

namespace lumafen::mls {

class RatchetTree {
 public:
  RatchetTree() = default;

  // A tree as it travels: the last node must be non-blank, leaves and parents
  // must sit at their positions, and every unmerged leaf must be a non-blank
  // leaf of the tree. The array is padded with blanks to full width.
  static Result<RatchetTree> from_nodes(std::vector<std::optional<Node>> nodes);
  static Result<RatchetTree> from_extension(const RatchetTreeExtension& ext);
  static Result<RatchetTree> deserialize(BytesView bytes);
  // A one-member tree.
  static RatchetTree with_first_leaf(LeafNode leaf);

  // The travelling form: trailing blank nodes left out.
  RatchetTreeExtension to_extension() const;
  Result<Bytes> serialize() const;

  std::uint32_t leaf_count() const { return static_cast<std::uint32_t>((nodes_.size() + 1) / 2); }
  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }
  std::uint32_t root() const;

  bool is_blank(std::uint32_t node) const { return node >= nodes_.size() || !nodes_[node]; }
  const std::optional<Node>& node(std::uint32_t node) const { return nodes_.at(node); }
  // nullptr for a blank (or out-of-range) position.
  const LeafNode* leaf(std::uint32_t leaf_index) const;
  const ParentNode* parent(std::uint32_t node) const;
  // The HPKE public key of a non-blank node, else nullptr.
  const Bytes* encryption_key(std::uint32_t node) const;

  void set_leaf(std::uint32_t leaf_index, LeafNode leaf);
  void set_parent(std::uint32_t node, ParentNode parent);
  void blank(std::uint32_t node);
  // Blanks every parent on the leaf's direct path (the leaf itself stays).
  void blank_direct_path(std::uint32_t leaf_index);

  // Places a new member in the leftmost blank leaf, extending the tree when
  // there is none, and lists it as unmerged at each non-blank ancestor.
  std::uint32_t add_leaf(LeafNode leaf);
  // Replaces a member's leaf and blanks its direct path. Fails for a blank leaf.
  Status update_leaf(std::uint32_t leaf_index, LeafNode leaf);
  // Blanks the leaf and its direct path, then truncates. Fails for a blank leaf.
  Status remove_leaf(std::uint32_t leaf_index);
  // Drops the right half while it holds no non-blank node (keeps one leaf).
  void truncate();

  // Non-blank nodes covering the subtree, left to right; unmerged leaves of a
  // non-blank parent follow it. `excluded` leaves are left out.
  std::vector<std::uint32_t> resolution(std::uint32_t node,
                                        const std::vector<std::uint32_t>& excluded = {}) const;
  std::vector<std::uint32_t> direct_path(std::uint32_t leaf_index) const;
  std::vector<std::uint32_t> copath(std::uint32_t leaf_index) const;
  // The direct path without the nodes whose copath child resolves to nothing.
  std::vector<std::uint32_t> filtered_direct_path(std::uint32_t leaf_index) const;
  // The child of `parent` that is not on the way down to `node`.
  std::uint32_t copath_child(std::uint32_t parent, std::uint32_t node) const;

  // Leaves listed as unmerged at the parent, as leaf indices.
  std::vector<std::uint32_t> unmerged_leaves(std::uint32_t node) const;

  bool operator==(const RatchetTree& o) const { return nodes_ == o.nodes_; }

  // Cached node hashes, kept by tree_hash and dropped on every change of a
  // node below them. Not part of the tree's value.
  const Bytes* cached_hash(std::uint32_t node) const;
  void store_hash(std::uint32_t node, Bytes hash) const;

 private:
  void changed(std::uint32_t node);
  void extend();

  std::vector<std::optional<Node>> nodes_;
  mutable std::vector<std::optional<Bytes>> hashes_;
};

}  // namespace lumafen::mls
