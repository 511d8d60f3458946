#pragma once
// Tree hashes: each node's hash covers its subtree, the root's the whole tree.
// Hashes are cached in the tree and recomputed only below changed nodes.
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "crypto/cipher_suite.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/result.h"

namespace lumafen::mls {

Result<Bytes> tree_hash(const CipherSuite& suite, const RatchetTree& tree, std::uint32_t node);
Result<Bytes> root_tree_hash(const CipherSuite& suite, const RatchetTree& tree);

// The hash of the subtree as if the `removed` leaves were blank and gone from
// every unmerged list: the original sibling hash of a parent hash.
Result<Bytes> tree_hash_without(const CipherSuite& suite, const RatchetTree& tree, std::uint32_t node,
                                const std::vector<std::uint32_t>& removed);

}  // namespace lumafen::mls
