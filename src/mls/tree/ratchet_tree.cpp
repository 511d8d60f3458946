/*
 * Keeps the ratchet tree as a flat array padded to full width, plus a parallel cache of node
 * hashes that tree_hash reads and fills through cached_hash and store_hash. Node edits call
 * changed(), which clears the cache from the touched node up to the root; extend and truncate
 * resize the cache along with the array. Membership edits build on one another: add_leaf may
 * extend, update_leaf and remove_leaf blank the direct path first, and remove_leaf ends with
 * truncate. Path queries convert a leaf index to its node and call the free functions of the same
 * name with the current leaf count.
 */
#include "mls/tree/ratchet_tree.h"

#include <algorithm>

#include "mls/tree/tree_math.h"

namespace lumafen::mls {

namespace {

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// The node count of the smallest full tree holding n nodes (n at most the
// largest tree's width).
std::uint32_t full_width(std::size_t n) {
  // For n = 5: 1 leaf gives width 1, 2 leaves give 3 and 4 leaves give 7, so the result is 7.
  std::uint32_t leaves = 1;
  while (node_width(leaves) < n) leaves *= 2;
  return node_width(leaves);
}

}  // namespace

Result<RatchetTree> RatchetTree::from_nodes(std::vector<std::optional<Node>> nodes) {
  if (nodes.empty()) return fail(Errc::invalid, "empty ratchet tree");
  if (!nodes.back()) return fail(Errc::invalid, "ratchet tree ends in a blank node");
  if (nodes.size() > node_width(max_leaf_count)) return fail(Errc::invalid, "ratchet tree too large");
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i]) continue;
    if (nodes[i]->is_leaf() != is_leaf_node(static_cast<std::uint32_t>(i)))
      return fail(Errc::invalid, "node " + std::to_string(i) + " has the wrong node type");
  }
  // Every later use of an unmerged leaf may take it for a member's node.
  for (std::size_t i = 1; i < nodes.size(); i += 2) {
    if (!nodes[i]) continue;
    for (const std::uint32_t l : nodes[i]->parent().unmerged_leaves) {
      // The doubling is done in 64 bits so a large leaf index cannot wrap onto a real node.
      const std::uint64_t n = 2 * std::uint64_t{l};
      if (n >= nodes.size() || !nodes[n])
        return fail(Errc::invalid,
                    "unmerged leaf " + std::to_string(l) + " of node " + std::to_string(i) + " is not a member");
    }
  }
  // Padding happens only after the checks, so the trailing-blank rule applies to the input as
  // sent. Every cache slot starts empty.
  nodes.resize(full_width(nodes.size()));
  RatchetTree tree;
  tree.nodes_ = std::move(nodes);
  tree.hashes_.assign(tree.nodes_.size(), std::nullopt);
  return tree;
}

Result<RatchetTree> RatchetTree::from_extension(const RatchetTreeExtension& ext) {
  // The copy is made at full width, so that padding does not move it again:
  // a decoded tree of 2^k nodes would otherwise be held three times over.
  std::vector<std::optional<Node>> nodes;
  // Oversized input skips the reservation and from_nodes then rejects it by size.
  if (ext.nodes.size() <= node_width(max_leaf_count)) nodes.reserve(full_width(ext.nodes.size()));
  nodes.assign(ext.nodes.begin(), ext.nodes.end());
  return from_nodes(std::move(nodes));
}

Result<RatchetTree> RatchetTree::deserialize(BytesView bytes) {
  auto ext = mls::deserialize<RatchetTreeExtension>(bytes);
  if (!ext) return std::unexpected(std::move(ext).error());
  // Decoding errors pass through unchanged, and a decoded list gets the same checks as any other.
  return from_nodes(std::move(ext->nodes));
}

RatchetTree RatchetTree::with_first_leaf(LeafNode leaf) {
  RatchetTree tree;
  tree.nodes_.emplace_back(Node{std::move(leaf)});
  tree.hashes_.assign(1, std::nullopt);
  return tree;
}

RatchetTreeExtension RatchetTree::to_extension() const {
  // This strips the padding that from_nodes added; an empty tree yields an empty list.
  std::size_t n = nodes_.size();
  while (n > 0 && !nodes_[n - 1]) --n;
  return RatchetTreeExtension{std::vector<std::optional<Node>>(nodes_.begin(), nodes_.begin() + n)};
}

Result<Bytes> RatchetTree::serialize() const { return mls::serialize(to_extension()); }

std::uint32_t RatchetTree::root() const { return root_node(leaf_count()); }

const LeafNode* RatchetTree::leaf(std::uint32_t leaf_index) const {
  const std::uint64_t n = 2 * std::uint64_t{leaf_index};
  if (n >= nodes_.size() || !nodes_[n]) return nullptr;
  return &nodes_[n]->leaf();
}

const ParentNode* RatchetTree::parent(std::uint32_t node) const {
  if (is_leaf_node(node) || is_blank(node)) return nullptr;
  return &nodes_[node]->parent();
}

const Bytes* RatchetTree::encryption_key(std::uint32_t node) const {
  if (is_blank(node)) return nullptr;
  const Node& n = *nodes_[node];
  return n.is_leaf() ? &n.leaf().encryption_key : &n.parent().encryption_key;
}

void RatchetTree::changed(std::uint32_t node) {
  const std::uint32_t n_leaves = leaf_count();
  std::optional<std::uint32_t> at = node;
  // Clears the node and each ancestor up to the root, where parent_node returns nothing; sibling
  // subtrees keep their cached hashes.
  while (at) {
    hashes_[*at].reset();
    at = parent_node(*at, n_leaves);
  }
}

void RatchetTree::set_leaf(std::uint32_t leaf_index, LeafNode leaf) {
  const std::uint32_t n = leaf_to_node(leaf_index);
  nodes_.at(n) = Node{std::move(leaf)};
  changed(n);
}

void RatchetTree::set_parent(std::uint32_t node, ParentNode parent) {
  if (is_leaf_node(node)) return;
  nodes_.at(node) = Node{std::move(parent)};
  changed(node);
}

void RatchetTree::blank(std::uint32_t node) {
  if (node >= nodes_.size()) return;
  nodes_[node].reset();
  changed(node);
}

void RatchetTree::blank_direct_path(std::uint32_t leaf_index) {
  for (std::uint32_t n : direct_path(leaf_index)) nodes_[n].reset();
  // One changed() from the leaf clears the whole path, since the path's nodes are exactly the
  // leaf's ancestors; the leaf's own cached hash goes too.
  changed(leaf_to_node(leaf_index));
}

void RatchetTree::extend() {
  // The new root sits right of the old tree, a blank subtree of equal size after it.
  const std::size_t width = nodes_.empty() ? 1 : 2 * nodes_.size() + 1;
  nodes_.resize(width);
  // The old nodes keep their indices and subtrees, so their hashes stay.
  hashes_.resize(nodes_.size());
}

std::uint32_t RatchetTree::add_leaf(LeafNode leaf) {
  // This finds the leftmost blank leaf. If every leaf is taken, index ends at the old leaf count,
  // which after extend is the first leaf of the new right half.
  std::uint32_t index = 0;
  while (index < leaf_count() && !is_blank(leaf_to_node(index))) ++index;
  if (index == leaf_count()) extend();
  const std::uint32_t n = leaf_to_node(index);
  // The path is taken after any extend, so it includes the new root, which is blank and skipped.
  for (std::uint32_t p : direct_path(index)) {
    if (!nodes_[p]) continue;
    nodes_[p]->parent().unmerged_leaves.push_back(index);
  }
  nodes_[n] = Node{std::move(leaf)};
  // The ancestors whose unmerged lists grew are exactly the nodes this call clears.
  changed(n);
  return index;
}

Status RatchetTree::update_leaf(std::uint32_t leaf_index, LeafNode leaf) {
  if (!this->leaf(leaf_index)) return fail(Errc::invalid, "update of a blank leaf " + std::to_string(leaf_index));
  blank_direct_path(leaf_index);
  set_leaf(leaf_index, std::move(leaf));
  return ok();
}

Status RatchetTree::remove_leaf(std::uint32_t leaf_index) {
  if (!leaf(leaf_index)) return fail(Errc::invalid, "removal of a blank leaf " + std::to_string(leaf_index));
  blank_direct_path(leaf_index);
  blank(leaf_to_node(leaf_index));
  // Dropping empty right halves can shrink the leaf count, so leaf indices past the new count no
  // longer exist.
  truncate();
  return ok();
}

void RatchetTree::truncate() {
  while (nodes_.size() > 1) {
    // For 2^d leaves the width is 2^(d+1) - 1, so the root sits at size / 2, for example 3 of 7.
    const std::size_t half = nodes_.size() / 2;  // the root's index
    bool right_blank = true;
    // Only the nodes right of the root are checked; the root goes with them.
    for (std::size_t i = half + 1; i < nodes_.size() && right_blank; ++i) right_blank = !nodes_[i];
    if (!right_blank) break;
    // The left subtree is kept: 7 nodes with 4..6 blank become 3, and then 1 if node 2 is blank.
    nodes_.resize(half);
  }
  hashes_.resize(nodes_.size());
  // The old root's hash covered the dropped half; the cached hashes of the
  // kept half are still those of their subtrees.
}

std::vector<std::uint32_t> RatchetTree::resolution(std::uint32_t node,
                                                   const std::vector<std::uint32_t>& excluded) const {
  std::vector<std::uint32_t> out;
  // Depth-first, left first, with an explicit stack.
  std::vector<std::uint32_t> stack{node};
  // Example: with node 3 blank, node 1 holding unmerged leaf 1, and leaves at nodes 2, 4 and 6,
  // resolution(3) is [1, 2, 4, 6]; node 0 is covered by node 1.
  while (!stack.empty()) {
    const std::uint32_t at = stack.back();
    stack.pop_back();
    if (at >= nodes_.size()) continue;
    if (nodes_[at]) {
      if (is_leaf_node(at)) {
        if (!contains(excluded, node_to_leaf(at))) out.push_back(at);
      } else {
        out.push_back(at);
        // Checked when the tree was built; still, only members' nodes ever
        // come out (a leaf index past the tree would also wrap in 2 * l).
        for (std::uint32_t l : nodes_[at]->parent().unmerged_leaves)
          if (l < leaf_count() && !is_blank(leaf_to_node(l)) && !contains(excluded, l)) out.push_back(leaf_to_node(l));
      }
      continue;
    }
    // A blank leaf contributes nothing. A blank parent is replaced by its children, pushed right
    // first so that the left one is popped first.
    if (is_leaf_node(at)) continue;
    stack.push_back(*right_child(at));
    stack.push_back(*left_child(at));
  }
  return out;
}

std::vector<std::uint32_t> RatchetTree::direct_path(std::uint32_t leaf_index) const {
  return mls::direct_path(leaf_to_node(leaf_index), leaf_count());
}

std::vector<std::uint32_t> RatchetTree::copath(std::uint32_t leaf_index) const {
  return mls::copath(leaf_to_node(leaf_index), leaf_count());
}

std::vector<std::uint32_t> RatchetTree::filtered_direct_path(std::uint32_t leaf_index) const {
  const auto path = direct_path(leaf_index);
  const auto co = copath(leaf_index);
  std::vector<std::uint32_t> out;
  // path[i] and co[i] are the i-th ancestor and the sibling below it, so each path node is kept
  // when the other side of it holds any non-blank node.
  for (std::size_t i = 0; i < path.size(); ++i)
    if (!resolution(co[i]).empty()) out.push_back(path[i]);
  return out;
}

std::uint32_t RatchetTree::copath_child(std::uint32_t parent, std::uint32_t node) const {
  const std::uint32_t left = *left_child(parent);
  // This requires a parent position, since left_child is empty for a leaf.
  return in_subtree(node, left) ? *right_child(parent) : left;
}

std::vector<std::uint32_t> RatchetTree::unmerged_leaves(std::uint32_t node) const {
  const ParentNode* p = parent(node);
  return p ? p->unmerged_leaves : std::vector<std::uint32_t>{};
}

const Bytes* RatchetTree::cached_hash(std::uint32_t node) const {
  if (node >= hashes_.size() || !hashes_[node]) return nullptr;
  return &*hashes_[node];
}

void RatchetTree::store_hash(std::uint32_t node, Bytes hash) const {
  if (node < hashes_.size()) hashes_[node] = std::move(hash);
}

}  // namespace lumafen::mls
