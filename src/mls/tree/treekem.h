#pragma once
// TreeKEM: a committer's new keys up its filtered direct path, each path
// secret sealed to the resolution of the copath child, and the receiving
// side that merges the new public keys, decrypts where it can and derives the
// rest of the path up to the commit secret.
#include <cstdint>
#include <map>
#include <vector>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/cipher_suite.h"
#include "crypto/random.h"
#include "mls/wire/group_context.h"
#include "mls/wire/leaf_node.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/result.h"
#include "mls/wire/update_path.h"

namespace lumafen::mls {

// The private keys one member holds: its leaf's and those of the parents
// above it whose path secrets it learnt, by node index.
struct PrivateTree {
  std::uint32_t leaf_index = 0;
  std::map<std::uint32_t, SecretBytes> keys;

  const SecretBytes* key(std::uint32_t node) const;
  // Sets the keys from `node` up to the root from one path secret, stepping
  // over blank nodes, and checks each against the tree's public key (as a
  // joiner does with the path secret of its welcome).
  Status implant(const CipherSuite& suite, const RatchetTree& tree, std::uint32_t node, BytesView path_secret);
};

// The key pair a path secret gives its node.
Result<HpkeKeyPair> node_key_pair(const CipherSuite& suite, BytesView path_secret);
// The next path secret up the path.
Result<SecretBytes> next_path_secret(const CipherSuite& suite, BytesView path_secret);

struct CreatedUpdatePath {
  UpdatePath path;
  // The provisional context the path secrets were sealed under, its tree
  // hash that of the updated tree.
  GroupContext context;
  SecretBytes commit_secret;
  // The path secret of each node of the filtered direct path, for welcomes.
  std::map<std::uint32_t, SecretBytes> path_secrets;
};

// Refreshes the leaf of `mine` and its filtered direct path in `tree`: a new
// encryption key for `leaf` (credential, capabilities and extensions as
// given), parent hashes, the leaf signed with `signature_key`, and each path
// secret sealed to the copath resolution without the `new_members` leaves.
// `context` is the provisional context; its tree hash is filled in.
Result<CreatedUpdatePath> create_update_path(const CipherSuite& suite, RatchetTree& tree, PrivateTree& mine,
                                             LeafNode leaf, BytesView signature_key, GroupContext context,
                                             const std::vector<std::uint32_t>& new_members, RandomSource& rng);

// Puts a received path into the tree: blanks the sender's direct path, sets
// the new parent keys, checks the leaf's parent hash and that no new key was
// in the tree before. The leaf node itself is validated by the caller.
Status merge_update_path(const CipherSuite& suite, RatchetTree& tree, std::uint32_t sender, const UpdatePath& path);

struct AppliedUpdatePath {
  SecretBytes commit_secret;
  GroupContext context;
  // The filtered-direct-path node whose secret was decrypted, and that secret.
  std::uint32_t decrypted_node = 0;
  SecretBytes path_secret;
};

// Merges the path, then decrypts the secret meant for `mine` under the
// provisional `context` (its tree hash filled in from the merged tree),
// derives the keys up to the root, checks them against the path's public
// keys and keeps them in `mine`. On failure the tree may be half merged (it
// is the next epoch's copy) but `mine` is unchanged.
Result<AppliedUpdatePath> apply_update_path(const CipherSuite& suite, RatchetTree& tree, PrivateTree& mine,
                                            std::uint32_t sender, const UpdatePath& path, GroupContext context,
                                            const std::vector<std::uint32_t>& new_members);

}  // namespace lumafen::mls
