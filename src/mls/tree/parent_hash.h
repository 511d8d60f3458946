#pragma once
// Parent hashes: each non-blank parent is bound to the key and parent hash of
// the next node up its committer's filtered direct path, and to the subtree
// on the other side as it was when the parent was set.
#include <cstdint>

#include "common/bytes.h"
#include "crypto/cipher_suite.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/result.h"

namespace lumafen::mls {

// The hash of ParentHashInput.
Result<Bytes> parent_hash_input_hash(const CipherSuite& suite, BytesView encryption_key, BytesView parent_hash,
                                     BytesView original_sibling_tree_hash);

// The parent hash of `parent` with copath child `sibling`, the parent's
// unmerged leaves left out of the sibling's subtree.
Result<Bytes> parent_hash_of(const CipherSuite& suite, const RatchetTree& tree, std::uint32_t parent,
                             std::uint32_t sibling);

// Fills the parent_hash fields down the leaf's filtered direct path, root
// first, and returns the value the leaf itself must carry (empty when the
// path is empty). The path's nodes must already hold their new keys.
Result<Bytes> set_path_parent_hashes(const CipherSuite& suite, RatchetTree& tree, std::uint32_t leaf_index);

// Each non-blank parent is parent-hash valid through exactly one of its
// descendants, as a joiner must check.
Status verify_parent_hashes(const CipherSuite& suite, const RatchetTree& tree);

}  // namespace lumafen::mls
