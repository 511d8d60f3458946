#pragma once
// A node of the ratchet tree as it travels: a leaf or a parent. The whole tree
// travels as a list of optional nodes in array order, blank nodes absent.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "mls/wire/codec.h"
#include "mls/wire/extension.h"
#include "mls/wire/leaf_node.h"
#include "mls/tree/parent_node.h"

namespace lumafen::mls {

enum class NodeType : std::uint8_t {
  leaf = 1,
  parent = 2,
};

struct Node {
  std::variant<LeafNode, ParentNode> value;

  NodeType node_type() const { return value.index() == 0 ? NodeType::leaf : NodeType::parent; }
  bool is_leaf() const { return value.index() == 0; }
  const LeafNode& leaf() const { return std::get<LeafNode>(value); }
  LeafNode& leaf() { return std::get<LeafNode>(value); }
  const ParentNode& parent() const { return std::get<ParentNode>(value); }
  ParentNode& parent() { return std::get<ParentNode>(value); }
  bool operator==(const Node&) const = default;
};

Status decode(Reader& r, Node& out);
Status encode(Writer& w, const Node& v);

// optional<Node> ratchet_tree<V>: the body of the ratchet_tree extension.
// Only the encoding is checked here; whether the nodes form a valid tree is
// the tree's own business.
struct RatchetTreeExtension {
  static constexpr ExtensionType type = ExtensionType::ratchet_tree;
  std::vector<std::optional<Node>> nodes;
  bool operator==(const RatchetTreeExtension&) const = default;
};

Status decode(Reader& r, RatchetTreeExtension& out);
Status encode(Writer& w, const RatchetTreeExtension& v);

}  // namespace lumafen::mls
