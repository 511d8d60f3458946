/*
 * Encodes a tree node as its type tag followed by the leaf or parent body, and the ratchet_tree
 * extension as a vector of optional nodes built on that codec.
 */
#include "mls/tree/node.h"

namespace lumafen::mls {

Status decode(Reader& r, Node& out) {
  NodeType type{};
  LF_MLS_TRY(decode(r, type));
  switch (type) {
    case NodeType::leaf: {
      LeafNode leaf;
      LF_MLS_TRY(decode(r, leaf));
      // The variant is replaced only after the body decodes, so a failed decode leaves out as it
      // was.
      out.value = std::move(leaf);
      return ok();
    }
    case NodeType::parent: {
      ParentNode parent;
      LF_MLS_TRY(decode(r, parent));
      out.value = std::move(parent);
      return ok();
    }
  }
  // Reached for any tag other than leaf or parent, and out stays untouched.
  return fail(Errc::unknown_value, "node type " + std::to_string(static_cast<unsigned>(type)));
}

Status encode(Writer& w, const Node& v) {
  LF_MLS_TRY(encode(w, v.node_type()));
  if (v.is_leaf()) return encode(w, v.leaf());
  return encode(w, v.parent());
}

Status decode(Reader& r, RatchetTreeExtension& out) { return decode_vector(r, out.nodes); }
Status encode(Writer& w, const RatchetTreeExtension& v) { return encode_vector(w, v.nodes); }

}  // namespace lumafen::mls
