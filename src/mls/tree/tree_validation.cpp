/*
 * Validates leaf nodes and whole ratchet trees, returning the first violation found as an
 * Errc::invalid status whose message names the leaf or node. validate_leaf_node checks one leaf on
 * its own: its source, its signature over the TBS bytes, whether its capabilities cover its own
 * credential and extensions, the group's required_capabilities, and its lifetime.
 * validate_leaf_in_tree compares a candidate leaf with every other non-blank node. validate_tree
 * checks the unmerged-leaf lists first, then parent hashes, then runs validate_leaf_node on each
 * leaf while gathering keys and credential types into sets for the uniqueness and mutual-support
 * checks.
 */
#include "mls/tree/tree_validation.h"

#include <algorithm>
#include <set>

#include "mls/secrets/mls_crypto.h"
#include "mls/tree/parent_hash.h"
#include "mls/tree/tree_math.h"

namespace lumafen::mls {

namespace {

// Linear scan with operator==, used here on capability lists and unmerged-leaf lists.
template <class T>
bool contains(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Extension types every client supports without listing them.
bool is_default_extension(ExtensionType t) {
  // Code points 1 through 5 inclusive pass without being listed: a leaf carrying type 3 needs
  // nothing in caps.extensions, while type 6 must appear there.
  return static_cast<std::uint16_t>(t) >= 1 && static_cast<std::uint16_t>(t) <= 5;
}

// Same rule for proposal types, with the range 1 through 7 inclusive.
bool is_default_proposal(ProposalType t) {
  return static_cast<std::uint16_t>(t) >= 1 && static_cast<std::uint16_t>(t) <= 7;
}

// Common prefix for error messages, e.g. leaf_index 3 gives "leaf 3".
std::string leaf_name(std::uint32_t leaf_index) { return "leaf " + std::to_string(leaf_index); }

}  // namespace

Status validate_leaf_node(const CipherSuite& suite, const LeafNode& leaf, BytesView group_id,
                          std::uint32_t leaf_index, const ExtensionList& group_extensions,
                          const LeafNodeRules& rules) {
  const std::string name = leaf_name(leaf_index);
  // The source is only enforced when the caller names one; validate_tree passes nullopt.
  if (rules.source && leaf.leaf_node_source != *rules.source)
    return fail(Errc::invalid, name + " has the wrong leaf node source");

  // The TBS bytes take group_id and leaf_index as well as the leaf. A TBS that cannot be built is
  // returned as its own error, not as a bad signature.
  auto tbs = leaf_node_tbs(leaf, group_id, leaf_index);
  if (!tbs) return std::unexpected(std::move(tbs).error());
  // Verified under the leaf's own signature_key with the label "LeafNodeTBS", the same label
  // create_update_path signs with.
  if (!verify_with_label(suite, leaf.signature_key, "LeafNodeTBS", *tbs, leaf.signature))
    return fail(Errc::invalid, name + " has a bad signature");

  const Capabilities& caps = leaf.capabilities;
  // A leaf must at least support the credential type it presents itself.
  if (!contains(caps.credentials, leaf.credential.credential_type))
    return fail(Errc::invalid, name + " does not list its own credential type");
  // Only non-default extension types have to appear in the leaf's capabilities.
  for (const Extension& ext : leaf.extensions) {
    if (!is_default_extension(ext.extension_type) && !contains(caps.extensions, ext.extension_type))
      return fail(Errc::invalid, name + " carries an extension its capabilities do not list");
  }

  // Checked only when the group carries required_capabilities. A body that fails to parse returns
  // the parse error.
  if (const Extension* ext = find_extension(group_extensions, ExtensionType::required_capabilities)) {
    auto required = extension_body<RequiredCapabilities>(*ext);
    if (!required) return std::unexpected(std::move(required).error());
    for (ExtensionType t : required->extension_types)
      if (!is_default_extension(t) && !contains(caps.extensions, t))
        return fail(Errc::invalid, name + " lacks a required extension");
    for (ProposalType t : required->proposal_types)
      if (!is_default_proposal(t) && !contains(caps.proposals, t))
        return fail(Errc::invalid, name + " lacks a required proposal type");
    // Credential types have no default range, so each required one must be listed explicitly.
    for (CredentialType t : required->credential_types)
      if (!contains(caps.credentials, t)) return fail(Errc::invalid, name + " lacks a required credential type");
  }

  // Lifetime is checked only for key_package leaves and only when a time is given. Both bounds are
  // inclusive: now equal to not_before or not_after passes.
  if (rules.now && leaf.leaf_node_source == LeafNodeSource::key_package) {
    if (*rules.now < leaf.lifetime.not_before || *rules.now > leaf.lifetime.not_after)
      return fail(Errc::invalid, name + " is outside its lifetime");
  }
  return ok();
}

// The leaf's own node is skipped, so the leaf currently at leaf_index is treated as replaced.
// Encryption keys are compared against every non-blank node, parents included, but signature keys
// and credential support are compared only against leaves.
Status validate_leaf_in_tree(const RatchetTree& tree, const LeafNode& leaf, std::uint32_t leaf_index) {
  const std::string name = leaf_name(leaf_index);
  const std::uint32_t own = leaf_to_node(leaf_index);
  for (std::uint32_t n = 0; n < tree.node_count(); ++n) {
    if (n == own || tree.is_blank(n)) continue;
    // Dereferenced without a check: blank nodes were skipped just above.
    if (*tree.encryption_key(n) == leaf.encryption_key)
      return fail(Errc::invalid, name + " reuses the encryption key of node " + std::to_string(n));
    if (!is_leaf_node(n)) continue;
    const LeafNode& other = *tree.leaf(node_to_leaf(n));
    if (other.signature_key == leaf.signature_key)
      return fail(Errc::invalid, name + " reuses the signature key of " + leaf_name(node_to_leaf(n)));
    // Support is required in both directions: the other member must accept this leaf's credential
    // type (here), and this leaf must accept the other member's (next check).
    if (!contains(other.capabilities.credentials, leaf.credential.credential_type))
      return fail(Errc::invalid, name + "'s credential type is not supported by " + leaf_name(node_to_leaf(n)));
    if (!contains(leaf.capabilities.credentials, other.credential.credential_type))
      return fail(Errc::invalid, name + " does not support the credential type of " + leaf_name(node_to_leaf(n)));
  }
  return ok();
}

Status validate_tree(const CipherSuite& suite, const RatchetTree& tree, BytesView group_id,
                     const ExtensionList& group_extensions, std::optional<std::uint64_t> now) {
  // A tree without nodes is rejected before any indexing.
  if (tree.node_count() == 0) return fail(Errc::invalid, "empty ratchet tree");
  // Unmerged leaves first: the parent-hash check resolves subtrees with them.
  for (std::uint32_t p = 1; p < tree.node_count(); p += 2) {
    // Odd indices are parent nodes. A blank parent has no unmerged list to check.
    const ParentNode* parent = tree.parent(p);
    if (!parent) continue;
    const auto& unmerged = parent->unmerged_leaves;
    for (std::size_t k = 0; k < unmerged.size(); ++k) {
      const std::uint32_t l = unmerged[k];
      const std::string where = "unmerged leaf " + std::to_string(l) + " of node " + std::to_string(p);
      // Only earlier entries are searched, so for the list [2, 5, 2] the failure is reported at k
      // = 2.
      if (std::find(unmerged.begin(), unmerged.begin() + k, l) != unmerged.begin() + k)
        return fail(Errc::invalid, where + " is listed twice");
      // The entry must be an in-range, non-blank leaf that lies inside p's subtree.
      if (l >= tree.leaf_count() || !tree.leaf(l) || !in_subtree(leaf_to_node(l), p))
        return fail(Errc::invalid, where + " is not a member below it");
      // Walks up from the leaf toward p, stopping at p. Every non-blank parent strictly between
      // them must list l too. For a path [a, p, root], a non-blank `a` must contain l, and a blank
      // `a` is skipped.
      for (std::uint32_t between : tree.direct_path(l)) {
        if (between == p) break;
        const ParentNode* mid = tree.parent(between);
        if (mid && !contains(mid->unmerged_leaves, l))
          return fail(Errc::invalid, where + " is missing at node " + std::to_string(between));
      }
    }
  }
  // Runs only after the unmerged lists were found consistent.
  LF_MLS_TRY(verify_parent_hashes(suite, tree));

  // Sets over the whole tree: an insert whose .second is false means the value was already seen.
  std::set<Bytes> encryption_keys;
  std::set<Bytes> signature_keys;
  std::set<CredentialType> credential_types;
  for (std::uint32_t n = 0; n < tree.node_count(); ++n) {
    if (tree.is_blank(n)) continue;
    // Encryption keys must be unique across all non-blank nodes, parents and leaves alike.
    if (!encryption_keys.insert(*tree.encryption_key(n)).second)
      return fail(Errc::invalid, "node " + std::to_string(n) + " repeats an encryption key");
    if (!is_leaf_node(n)) continue;
    const std::uint32_t index = node_to_leaf(n);
    const LeafNode& leaf = *tree.leaf(index);
    // No source requirement, and the lifetime is checked only when `now` was passed in.
    LF_MLS_TRY(validate_leaf_node(suite, leaf, group_id, index, group_extensions, LeafNodeRules{std::nullopt, now}));
    if (!signature_keys.insert(leaf.signature_key).second)
      return fail(Errc::invalid, leaf_name(index) + " repeats a signature key");
    // Gathers every credential type in use. The support check below needs the complete set, so it
    // runs as a second pass.
    credential_types.insert(leaf.credential.credential_type);
  }
  // Every member supports every credential type in use.
  for (std::uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* leaf = tree.leaf(i);
    if (!leaf) continue;
    // Every non-blank leaf must list every credential type that any leaf uses, its own included.
    for (CredentialType t : credential_types)
      if (!contains(leaf->capabilities.credentials, t))
        return fail(Errc::invalid, leaf_name(i) + " does not support a credential type in use");
  }

  return ok();
}

}  // namespace lumafen::mls
