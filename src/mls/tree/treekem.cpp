/*
 * Runs the TreeKEM key chain over a RatchetTree and a member's PrivateTree of node private keys. A
 * path secret gives its node a key pair through derive_secret with "node", and gives the next
 * secret up through "path". create_update_path runs this chain from a fresh random secret,
 * installs the new parent keys, parent hashes and signed leaf, and seals each secret to the copath
 * child's resolution under the serialized provisional context. apply_update_path merges a received
 * path with merge_update_path, decrypts the one secret addressed to a node it holds a key for, and
 * re-derives the chain upward, checking each public key. The PrivateTree is updated only after all
 * earlier steps succeed, and old direct-path keys are erased first.
 */
#include "mls/tree/treekem.h"

#include <algorithm>
#include <set>

#include "mls/secrets/mls_crypto.h"
#include "mls/tree/parent_hash.h"
#include "mls/tree/tree_hash.h"
#include "mls/tree/tree_math.h"

namespace lumafen::mls {

namespace {

// Sealing and opening must use the same label, or decryption fails.
constexpr std::string_view kUpdatePathLabel = "UpdatePathNode";

// Turns a crypto failure into Errc::crypto, prefixing `what` to the crypto error message.
template <class T>
Result<T> lift(CryptoResult<T> r, const char* what) {
  if (!r) return fail(Errc::crypto, std::string(what) + ": " + r.error().message);
  return std::move(*r);
}

// Overwrites the caller's context.tree_hash with the hash of the tree as it stands, then
// serializes it. Creator and receiver each call this only once their tree holds the new path, so
// both seal and open under the same bytes.
Result<Bytes> context_bytes(const CipherSuite& suite, const RatchetTree& tree, GroupContext& context) {
  auto hash = root_tree_hash(suite, tree);
  if (!hash) return hash;
  context.tree_hash = std::move(*hash);
  return serialize(context);
}

// Drops the keys of the sender's direct path: those nodes were blanked, so
// any key we held for them is outdated.
void forget_path(PrivateTree& mine, const RatchetTree& tree, std::uint32_t leaf_index) {
  // Erases every node of the direct path, not only the filtered ones. Callers install the new keys
  // after this, not before.
  for (std::uint32_t n : tree.direct_path(leaf_index)) mine.keys.erase(n);
}

}  // namespace

// Null when no key is held. The pointer refers into `keys` and is only valid while that map is not
// modified.
const SecretBytes* PrivateTree::key(std::uint32_t node) const {
  auto it = keys.find(node);
  return it == keys.end() ? nullptr : &it->second;
}

// The derivation is deterministic: every member holding the same path secret gets the same key
// pair, which is what lets implant and apply_update_path compare against published public keys.
Result<HpkeKeyPair> node_key_pair(const CipherSuite& suite, BytesView path_secret) {
  auto node_secret = lift(derive_secret(suite, path_secret, "node"), "node secret");
  if (!node_secret) return std::unexpected(std::move(node_secret).error());
  return lift(suite.hpke_derive_key_pair(*node_secret), "node key pair");
}

Result<SecretBytes> next_path_secret(const CipherSuite& suite, BytesView path_secret) {
  return lift(derive_secret(suite, path_secret, "path"), "path secret");
}

Status PrivateTree::implant(const CipherSuite& suite, const RatchetTree& tree, std::uint32_t node,
                            BytesView path_secret) {
  // The first non-blank node uses path_secret unadvanced, so the starting node itself must be in
  // range and non-blank.
  if (node >= tree.node_count() || tree.is_blank(node))
    return fail(Errc::invalid, "path secret for a blank node");
  // Keys are staged here so that a mismatch partway up leaves `keys` untouched.
  std::map<std::uint32_t, SecretBytes> found;
  SecretBytes secret(path_secret);
  std::vector<std::uint32_t> path{node};
  // The path is the starting node followed by its direct path, computed from the leaf count.
  for (std::uint32_t n : mls::direct_path(node, tree.leaf_count())) path.push_back(n);
  bool first = true;
  for (std::uint32_t n : path) {
    // Blank nodes neither get a key nor advance the secret. For node, blank, X: X gets
    // next_path_secret(path_secret), advanced once.
    if (tree.is_blank(n)) continue;
    if (!first) {
      auto next = next_path_secret(suite, secret);
      if (!next) return std::unexpected(std::move(next).error());
      secret = std::move(*next);
    }
    first = false;
    auto kp = node_key_pair(suite, secret);
    if (!kp) return std::unexpected(std::move(kp).error());
    // Each derived public key must equal the tree's key for that node, so a wrong secret is caught
    // at the first non-blank node.
    if (kp->public_key != *tree.encryption_key(n))
      return fail(Errc::invalid, "path secret does not give the key of node " + std::to_string(n));
    found[n] = std::move(kp->private_key);
  }
  // Existing entries for these nodes are overwritten.
  for (auto& [n, k] : found) keys[n] = std::move(k);
  return ok();
}

Result<CreatedUpdatePath> create_update_path(const CipherSuite& suite, RatchetTree& tree, PrivateTree& mine,
                                             LeafNode leaf, BytesView signature_key, GroupContext context,
                                             const std::vector<std::uint32_t>& new_members, RandomSource& rng) {
  const std::uint32_t index = mine.leaf_index;
  // A blank sender leaf has nothing to refresh.
  if (!tree.leaf(index)) return fail(Errc::invalid, "update path from a blank leaf");
  const std::uint32_t leaf_node = leaf_to_node(index);
  // Taken before the tree is changed. merge_update_path computes it at the same point on the
  // receiving side, so both sides agree on the node list.
  const auto path = tree.filtered_direct_path(index);

  CreatedUpdatePath out;
  std::map<std::uint32_t, SecretBytes> new_keys;
  // Generated before the tree is touched, so a failure here leaves the tree unchanged.
  auto leaf_kp = lift(suite.hpke_generate_key_pair(rng), "leaf key pair");
  if (!leaf_kp) return std::unexpected(std::move(leaf_kp).error());

  // Nodes of the direct path that are not in `path` stay blank from here on.
  tree.blank_direct_path(index);
  // The first secret is kdf_length random bytes; receivers reject a decrypted secret of any other
  // length.
  SecretBytes secret(suite.kdf_length());
  rng.fill(secret.span());
  // The chain for path [a, b, c]: a gets s0, b gets s1, c gets s2, and the commit secret is s3.
  // With an empty path the commit secret is the random secret itself.
  for (std::uint32_t n : path) {
    auto kp = node_key_pair(suite, secret);
    if (!kp) return std::unexpected(std::move(kp).error());
    tree.set_parent(n, ParentNode{kp->public_key, {}, {}});
    out.path.nodes.push_back(UpdatePathNode{std::move(kp->public_key), {}});
    new_keys[n] = std::move(kp->private_key);
    auto next = next_path_secret(suite, secret);
    if (!next) return std::unexpected(std::move(next).error());
    // Each node's secret is kept for welcomes before the chain advances past it.
    out.path_secrets[n] = std::move(secret);
    secret = std::move(*next);
  }
  out.commit_secret = std::move(secret);

  // All new parent keys are in place by now. The returned value is the parent hash the leaf must
  // carry.
  auto leaf_parent_hash = set_path_parent_hashes(suite, tree, index);
  if (!leaf_parent_hash) return std::unexpected(std::move(leaf_parent_hash).error());
  leaf.encryption_key = leaf_kp->public_key;
  leaf.leaf_node_source = LeafNodeSource::commit;
  leaf.lifetime = {};
  leaf.parent_hash = std::move(*leaf_parent_hash);
  // Signing happens after every field is set, so the signature covers the new encryption key,
  // source and parent hash.
  auto tbs = leaf_node_tbs(leaf, context.group_id, index);
  if (!tbs) return std::unexpected(std::move(tbs).error());
  auto signature = lift(sign_with_label(suite, signature_key, "LeafNodeTBS", *tbs), "leaf signature");
  if (!signature) return std::unexpected(std::move(signature).error());
  leaf.signature = std::move(*signature);
  // The signed leaf goes into the tree before context_bytes, so the tree hash covers it.
  tree.set_leaf(index, leaf);
  out.path.leaf_node = std::move(leaf);

  auto ctx = context_bytes(suite, tree, context);
  if (!ctx) return std::unexpected(std::move(ctx).error());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const BytesView path_secret = out.path_secrets[path[i]];
    // One ciphertext per node of the copath child's resolution, excluding new_members, in
    // resolution order. apply_update_path picks its ciphertext by position in that same order.
    for (std::uint32_t r : tree.resolution(tree.copath_child(path[i], leaf_node), new_members)) {
      auto sealed = lift(encrypt_with_label(suite, *tree.encryption_key(r), kUpdatePathLabel, *ctx, path_secret, rng),
                         "path secret encryption");
      if (!sealed) return std::unexpected(std::move(sealed).error());
      out.path.nodes[i].encrypted_path_secret.push_back(
          HpkeCiphertext{std::move(sealed->kem_output), std::move(sealed->ciphertext)});
    }
  }
  out.context = std::move(context);

  // Forgetting must come before inserting, or it would erase the new parent keys again.
  forget_path(mine, tree, index);
  mine.keys[leaf_node] = std::move(leaf_kp->private_key);
  for (auto& [n, k] : new_keys) mine.keys[n] = std::move(k);
  return out;
}

Status merge_update_path(const CipherSuite& suite, RatchetTree& tree, std::uint32_t sender, const UpdatePath& path) {
  // The sender's leaf must be present; the header leaves validation of the new leaf node to the
  // caller.
  if (!tree.leaf(sender)) return fail(Errc::invalid, "update path from a blank leaf");
  if (path.leaf_node.leaf_node_source != LeafNodeSource::commit)
    return fail(Errc::invalid, "update path leaf is not a commit leaf");
  const auto fdp = tree.filtered_direct_path(sender);
  // There must be exactly one path node per filtered-path node; a filtered path of 3 needs 3
  // entries.
  if (path.nodes.size() != fdp.size())
    return fail(Errc::invalid, "update path has " + std::to_string(path.nodes.size()) + " nodes for a path of " +
                                   std::to_string(fdp.size()));

  // None of the new keys may be in the tree already, nor twice in the path.
  std::set<Bytes> keys;
  // Collected before blanking, so keys of the old direct path and the sender's old leaf key count
  // as already present.
  for (std::uint32_t n = 0; n < tree.node_count(); ++n)
    if (const Bytes* k = tree.encryption_key(n)) keys.insert(*k);
  if (!keys.insert(path.leaf_node.encryption_key).second)
    return fail(Errc::invalid, "update path leaf key is already in the tree");
  for (const auto& node : path.nodes)
    if (!keys.insert(node.encryption_key).second) return fail(Errc::invalid, "update path key is already in the tree");

  tree.blank_direct_path(sender);
  // Each parent starts with an empty parent hash and empty unmerged list. The parent hashes are
  // filled in by the next call.
  for (std::size_t i = 0; i < fdp.size(); ++i) tree.set_parent(fdp[i], ParentNode{path.nodes[i].encryption_key, {}, {}});
  auto leaf_parent_hash = set_path_parent_hashes(suite, tree, sender);
  if (!leaf_parent_hash) return std::unexpected(std::move(leaf_parent_hash).error());
  // The parent hash recomputed from the merged tree must equal the one the sender put into its
  // leaf.
  if (*leaf_parent_hash != path.leaf_node.parent_hash)
    return fail(Errc::invalid, "update path leaf has the wrong parent hash");
  tree.set_leaf(sender, path.leaf_node);
  return ok();
}

Result<AppliedUpdatePath> apply_update_path(const CipherSuite& suite, RatchetTree& tree, PrivateTree& mine,
                                            std::uint32_t sender, const UpdatePath& path, GroupContext context,
                                            const std::vector<std::uint32_t>& new_members) {
  const std::uint32_t me = mine.leaf_index;
  // A committer uses the secrets it created itself instead of this path.
  if (me == sender) return fail(Errc::invalid, "own update path applied as received");
  if (!tree.leaf(me)) return fail(Errc::invalid, "receiver's leaf is blank");
  // Taken before merging, matching the list the sender derived from the pre-update tree.
  const auto fdp = tree.filtered_direct_path(sender);
  // Merging first means the resolutions and tree hash below come from the same tree the sender
  // sealed under.
  LF_MLS_TRY(merge_update_path(suite, tree, sender, path));

  const std::uint32_t sender_node = leaf_to_node(sender);
  const std::uint32_t my_node = leaf_to_node(me);
  // fdp.size() serves as the "not found" marker.
  std::size_t at = fdp.size();
  // Ciphertext counts are checked for every node. The lowest node whose copath child contains the
  // receiver is chosen, since the path runs upward and only the first hit sets `at`.
  for (std::size_t i = 0; i < fdp.size(); ++i) {
    const auto res = tree.resolution(tree.copath_child(fdp[i], sender_node), new_members);
    if (path.nodes[i].encrypted_path_secret.size() != res.size())
      return fail(Errc::invalid, "update path node " + std::to_string(fdp[i]) + " has the wrong number of ciphertexts");
    if (at == fdp.size() && in_subtree(my_node, tree.copath_child(fdp[i], sender_node))) at = i;
  }
  if (at == fdp.size()) return fail(Errc::invalid, "no update path node covers the receiver");

  const auto res = tree.resolution(tree.copath_child(fdp[at], sender_node), new_members);
  std::size_t k = 0;
  while (k < res.size() && !mine.key(res[k])) ++k;
  if (k == res.size()) return fail(Errc::invalid, "no private key for the update path");

  // Computed from the merged tree, so the bytes equal the creator's if both trees agree.
  auto ctx = context_bytes(suite, tree, context);
  if (!ctx) return std::unexpected(std::move(ctx).error());
  const HpkeCiphertext& ct = path.nodes[at].encrypted_path_secret[k];
  auto opened = lift(decrypt_with_label(suite, *mine.key(res[k]), kUpdatePathLabel, *ctx, ct.kem_output, ct.ciphertext),
                     "path secret decryption");
  if (!opened) return std::unexpected(std::move(opened).error());
  // Kept as SecretBytes, and the plain decrypted buffer is wiped.
  SecretBytes secret(*opened);
  wipe(*opened);
  if (secret.size() != suite.kdf_length()) return fail(Errc::invalid, "path secret of the wrong length");

  AppliedUpdatePath out;
  out.decrypted_node = fdp[at];
  out.path_secret = secret;
  std::map<std::uint32_t, SecretBytes> new_keys;
  // Keys are derived from `at` upward. Nodes below `at` share no secret with the receiver and get
  // none. Each derived public key must match the path's, or the whole call fails with `mine`
  // untouched.
  for (std::size_t i = at; i < fdp.size(); ++i) {
    auto kp = node_key_pair(suite, secret);
    if (!kp) return std::unexpected(std::move(kp).error());
    if (kp->public_key != path.nodes[i].encryption_key)
      return fail(Errc::invalid, "update path key of node " + std::to_string(fdp[i]) + " does not match its secret");
    new_keys[fdp[i]] = std::move(kp->private_key);
    auto next = next_path_secret(suite, secret);
    if (!next) return std::unexpected(std::move(next).error());
    secret = std::move(*next);
  }
  // The commit secret is one step past the last node, as on the creating side.
  out.commit_secret = std::move(secret);
  out.context = std::move(context);

  // Old keys are erased first, so the freshly derived ones survive.
  forget_path(mine, tree, sender);
  for (auto& [n, key] : new_keys) mine.keys[n] = std::move(key);
  return out;
}

}  // namespace lumafen::mls
