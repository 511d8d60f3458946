#pragma once
// Checks of leaf nodes and of whole trees: what a member verifies of a leaf it
// receives, and what a joiner verifies of the tree it is handed.
#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "crypto/cipher_suite.h"
#include "mls/wire/extension.h"
#include "mls/wire/leaf_node.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/result.h"

namespace lumafen::mls {

struct LeafNodeRules {
  // The source the leaf's context demands (key package, update or commit).
  std::optional<LeafNodeSource> source;
  // When set, a key-package leaf must be within its lifetime at this time.
  std::optional<std::uint64_t> now;
};

// The leaf on its own: signature (with group id and leaf index for update and
// commit leaves), credential type and non-default extensions listed in its
// capabilities, the group's required capabilities, source and lifetime.
Status validate_leaf_node(const CipherSuite& suite, const LeafNode& leaf, BytesView group_id,
                          std::uint32_t leaf_index, const ExtensionList& group_extensions,
                          const LeafNodeRules& rules);

// The leaf against the other members of the tree, as if placed at
// leaf_index (replacing what is there): each side supports the other's
// credential type, and its signature and encryption keys are unused by any
// other node.
Status validate_leaf_in_tree(const RatchetTree& tree, const LeafNode& leaf, std::uint32_t leaf_index);

// A tree a joiner is handed: every parent parent-hash valid, every leaf valid
// with the group id as context, unmerged leaves consistent, credential types
// mutually supported, signature keys unique among leaves and encryption keys
// unique among all nodes.
Status validate_tree(const CipherSuite& suite, const RatchetTree& tree, BytesView group_id,
                     const ExtensionList& group_extensions, std::optional<std::uint64_t> now = std::nullopt);

}  // namespace lumafen::mls
