/*
 * Reads and writes leaf nodes, whose middle field depends on the leaf node source. A lifetime
 * follows for key_package, nothing for update, and a parent hash for commit. encode_unsigned
 * writes everything before the signature. Both encode and leaf_node_tbs use it, and leaf_node_tbs
 * adds context for some sources.
 */
#include "mls/wire/leaf_node.h"

namespace lumafen::mls {

namespace {

Status encode_unsigned(Writer& w, const LeafNode& v) {
  LF_MLS_TRY(encode_opaque(w, v.encryption_key));
  LF_MLS_TRY(encode_opaque(w, v.signature_key));
  LF_MLS_TRY(encode(w, v.credential));
  LF_MLS_TRY(encode(w, v.capabilities));
  LF_MLS_TRY(encode(w, v.leaf_node_source));
  // Only the field that matches the source is written. A lifetime set on an update leaf, for
  // example, never reaches the wire.
  switch (v.leaf_node_source) {
    case LeafNodeSource::key_package:
      LF_MLS_TRY(encode(w, v.lifetime));
      break;
    case LeafNodeSource::update:
      break;
    case LeafNodeSource::commit:
      LF_MLS_TRY(encode_opaque(w, v.parent_hash));
      break;
    // An unknown source stops encoding, since no reader could tell which field follows.
    default:
      return fail(Errc::unknown_value,
                  "leaf node source " + std::to_string(static_cast<unsigned>(v.leaf_node_source)));
  }
  return encode_vector(w, v.extensions);
}

}  // namespace

Status decode(Reader& r, LeafNode& out) {
  // Resetting first keeps the lifetime and parent hash of a source that was not read at their
  // defaults, so equality and re-encoding depend only on wire content.
  out = LeafNode{};
  LF_MLS_TRY(decode_opaque(r, out.encryption_key));
  LF_MLS_TRY(decode_opaque(r, out.signature_key));
  LF_MLS_TRY(decode(r, out.credential));
  LF_MLS_TRY(decode(r, out.capabilities));
  LF_MLS_TRY(decode(r, out.leaf_node_source));
  switch (out.leaf_node_source) {
    case LeafNodeSource::key_package:
      LF_MLS_TRY(decode(r, out.lifetime));
      break;
    case LeafNodeSource::update:
      break;
    case LeafNodeSource::commit:
      LF_MLS_TRY(decode_opaque(r, out.parent_hash));
      break;
    default:
      // An unknown source leaves the remaining bytes unparseable, so decoding stops with
      // unknown_value.
      return fail(Errc::unknown_value,
                  "leaf node source " + std::to_string(static_cast<unsigned>(out.leaf_node_source)));
  }
  LF_MLS_TRY(decode_vector(r, out.extensions));
  return decode_opaque(r, out.signature);
}

Status encode(Writer& w, const LeafNode& v) {
  LF_MLS_TRY(encode_unsigned(w, v));
  return encode_opaque(w, v.signature);
}

Result<Bytes> leaf_node_tbs(const LeafNode& leaf, BytesView group_id, std::uint32_t leaf_index) {
  Writer w;
  LF_MLS_TRY(encode_unsigned(w, leaf));
  // A key_package leaf is signed over its unsigned encoding alone. An update or commit leaf also
  // commits to the group id as opaque data and to its 32-bit leaf index, which ties it to one
  // position in one group.
  if (leaf.leaf_node_source == LeafNodeSource::update || leaf.leaf_node_source == LeafNodeSource::commit) {
    LF_MLS_TRY(encode_opaque(w, group_id));
    w.u32(leaf_index);
  }
  return w.take();
}

}  // namespace lumafen::mls
