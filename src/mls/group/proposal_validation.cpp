/*
 * Decides whether a member may commit a proposal list, in three passes: senders and types first,
 * allowing at most one GroupContextExtensions, whose extensions then replace the context's for
 * later checks; then Updates and Removes, filling the sets of touched and removed leaves; then
 * Adds and the extensions proposal, judged against the full removed set so that list order does
 * not matter. Each failure names the proposal's position.
 */
#include "mls/group/proposal_validation.h"

#include <algorithm>
#include <set>
#include <string>

#include "mls/secrets/mls_crypto.h"
#include "mls/tree/tree_validation.h"
#include "mls/wire/key_package.h"

namespace lumafen::mls {

namespace {

// Extension types 1 to 5 need no listing in a leaf's capabilities.
bool is_default_extension(ExtensionType t) {
  return static_cast<std::uint16_t>(t) >= 1 && static_cast<std::uint16_t>(t) <= 5;
}

template <class T>
bool contains(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Prefix for error messages: at(2) gives "proposal 2".
std::string at(std::size_t i) { return "proposal " + std::to_string(i); }

// Checks one Add's key package: same version and suite, a package signature by the leaf's key,
// distinct init and encryption keys, and a leaf valid under the extensions the commit leaves in
// force.
Status validate_add(const CipherSuite& suite, const GroupContext& context, const ExtensionList& extensions,
                    const Add& add, std::size_t i) {
  const KeyPackage& kp = add.key_package;
  if (kp.version != ProtocolVersion::mls10) return fail(Errc::invalid, at(i) + ": add of another protocol version");
  if (kp.cipher_suite != context.cipher_suite) return fail(Errc::invalid, at(i) + ": add of another cipher suite");
  auto tbs = key_package_tbs(kp);
  if (!tbs) return std::unexpected(std::move(tbs).error());
  if (!verify_with_label(suite, kp.leaf_node.signature_key, "KeyPackageTBS", *tbs, kp.signature))
    return fail(Errc::invalid, at(i) + ": add with a bad key package signature");
  if (kp.init_key == kp.leaf_node.encryption_key)
    return fail(Errc::invalid, at(i) + ": add whose init key is its encryption key");
  // A key-package leaf's signature does not cover the group, and its
  // lifetime is left to the caller that has a clock.
  auto leaf = validate_leaf_node(suite, kp.leaf_node, {}, 0, extensions,
                                 LeafNodeRules{LeafNodeSource::key_package, std::nullopt});
  // The leaf error's message is kept, but its code becomes Errc::invalid.
  if (!leaf) return fail(Errc::invalid, at(i) + ": add: " + leaf.error().message);
  return ok();
}

// Every member (other than those leaving) must understand the new extensions.
Status validate_group_context_extensions(const RatchetTree& tree, const GroupContextExtensions& gce,
                                         const std::set<std::uint32_t>& removed, std::size_t i) {
  // Without a required_capabilities extension, only the per-extension support check runs for each
  // leaf.
  std::optional<RequiredCapabilities> required;
  if (const Extension* ext = find_extension(gce.extensions, ExtensionType::required_capabilities)) {
    auto body = extension_body<RequiredCapabilities>(*ext);
    if (!body) return fail(Errc::invalid, at(i) + ": unreadable required capabilities");
    required = std::move(*body);
  }
  for (std::uint32_t l = 0; l < tree.leaf_count(); ++l) {
    const LeafNode* leaf = tree.leaf(l);
    // Blank leaves and leaves removed in the same list are not asked to support anything.
    if (!leaf || removed.contains(l)) continue;
    const Capabilities& caps = leaf->capabilities;
    for (const Extension& ext : gce.extensions)
      if (!is_default_extension(ext.extension_type) && !contains(caps.extensions, ext.extension_type))
        return fail(Errc::invalid, at(i) + ": an extension leaf " + std::to_string(l) + " does not support");
    if (!required) continue;
    for (ExtensionType t : required->extension_types)
      if (!is_default_extension(t) && !contains(caps.extensions, t))
        return fail(Errc::invalid, at(i) + ": leaf " + std::to_string(l) + " lacks a required extension");
    // Proposal types numbered 7 or lower are not looked up in the leaf's list; a required type 8
    // must be listed.
    for (ProposalType t : required->proposal_types)
      if (static_cast<std::uint16_t>(t) > 7 && !contains(caps.proposals, t))
        return fail(Errc::invalid, at(i) + ": leaf " + std::to_string(l) + " lacks a required proposal type");
    // Credential types have no exemption: each required one must be listed by every remaining
    // leaf.
    for (CredentialType t : required->credential_types)
      if (!contains(caps.credentials, t))
        return fail(Errc::invalid, at(i) + ": leaf " + std::to_string(l) + " lacks a required credential type");
  }
  return ok();
}

}  // namespace

// [Add] gives false and [Add, Remove] gives true; any_of stops at the first proposal that asks for
// a path.
bool path_required(std::span<const PendingProposal> proposals) {
  if (proposals.empty()) return true;
  return std::any_of(proposals.begin(), proposals.end(), [](const PendingProposal& p) {
    switch (p.proposal.proposal_type()) {
      case ProposalType::update:
      case ProposalType::remove:
      case ProposalType::external_init:
      case ProposalType::group_context_extensions:
        return true;
      default:
        return false;
    }
  });
}

Status validate_proposal_list(const CipherSuite& suite, const RatchetTree& tree, const GroupContext& context,
                              std::uint32_t committer, std::span<const PendingProposal> proposals) {
  // Types first: what this engine does not follow is refused before anything
  // else is looked at, and the new extensions are needed to judge the adds.
  const ExtensionList* extensions = &context.extensions;
  std::size_t gce_count = 0;
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    const PendingProposal& p = proposals[i];
    if (p.sender.sender_type != SenderType::member)
      return fail(Errc::invalid, at(i) + " is not from a member");
    // A member sender must also occupy a non-blank leaf in the current tree.
    if (!tree.leaf(p.sender.index)) return fail(Errc::invalid, at(i) + " is from a blank leaf");
    switch (p.proposal.proposal_type()) {
      case ProposalType::psk:
        return fail(Errc::invalid, at(i) + ": PreSharedKey proposals are not followed");
      case ProposalType::reinit:
        return fail(Errc::invalid, at(i) + ": ReInit proposals are not followed");
      case ProposalType::external_init:
        return fail(Errc::invalid, at(i) + ": ExternalInit in a member's commit");
      case ProposalType::group_context_extensions:
        if (++gce_count > 1) return fail(Errc::invalid, at(i) + ": a second GroupContextExtensions");
        // From here on Adds and Updates are judged against the proposed extensions, not the
        // current ones.
        extensions = &std::get<GroupContextExtensions>(p.proposal.value).extensions;
        break;
      default:
        break;
    }
  }

  std::set<std::uint32_t> touched;  // leaves with an Update or Remove
  std::set<std::uint32_t> removed;
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    const PendingProposal& p = proposals[i];
    if (const auto* update = std::get_if<Update>(&p.proposal.value)) {
      const std::uint32_t leaf = p.sender.index;
      if (leaf == committer) return fail(Errc::invalid, at(i) + ": an Update by the committer");
      // Update and Remove share the touched set, so an Update from leaf 3 and a Remove of leaf 3
      // fail on whichever comes second.
      if (!touched.insert(leaf).second) return fail(Errc::invalid, at(i) + ": a second change of one leaf");
      // An Update's leaf is checked with the group id and its sender's leaf index, under the
      // extensions the commit will set.
      auto valid = validate_leaf_node(suite, update->leaf_node, context.group_id, leaf, *extensions,
                                      LeafNodeRules{LeafNodeSource::update, std::nullopt});
      if (!valid) return fail(Errc::invalid, at(i) + ": update: " + valid.error().message);
      // tree.leaf(leaf) is non-null here because the first pass refused every proposal from a
      // blank leaf.
      if (update->leaf_node.encryption_key == tree.leaf(leaf)->encryption_key)
        return fail(Errc::invalid, at(i) + ": an Update that keeps the encryption key");
    } else if (const auto* remove = std::get_if<Remove>(&p.proposal.value)) {
      if (!tree.leaf(remove->removed)) return fail(Errc::invalid, at(i) + ": a Remove of a blank leaf");
      if (remove->removed == committer) return fail(Errc::invalid, at(i) + ": a Remove of the committer");
      if (!touched.insert(remove->removed).second)
        return fail(Errc::invalid, at(i) + ": a second change of one leaf");
      // removed is complete before any Add is looked at, which the re-add rule below relies on.
      removed.insert(remove->removed);
    }
  }

  // A client is known by its signature key; an add of one already present
  // needs that member removed in the same list.
  std::set<Bytes> added;
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    const PendingProposal& p = proposals[i];
    if (const auto* add = std::get_if<Add>(&p.proposal.value)) {
      LF_MLS_TRY(validate_add(suite, context, *extensions, *add, i));
      const LeafNode& leaf = add->key_package.leaf_node;
      // Clients are keyed by signature key bytes, so two Adds with the same key fail even if their
      // other fields differ.
      if (!added.insert(leaf.signature_key).second)
        return fail(Errc::invalid, at(i) + ": the same client added twice");
      for (std::uint32_t l = 0; l < tree.leaf_count(); ++l) {
        const LeafNode* member = tree.leaf(l);
        // A present member with the same key is allowed only when it is removed in this list: an
        // Add of leaf 4's key together with a Remove of leaf 4 passes.
        if (member && !removed.contains(l) && member->signature_key == leaf.signature_key)
          return fail(Errc::invalid, at(i) + ": an Add of a member already present");
      }
    } else if (const auto* gce = std::get_if<GroupContextExtensions>(&p.proposal.value)) {
      // Runs at the extensions proposal's own position, but with removed already complete from the
      // previous pass.
      LF_MLS_TRY(validate_group_context_extensions(tree, *gce, removed, i));
    }
  }
  return ok();
}

}  // namespace lumafen::mls
