/*
 * Applies proposals to a tree in a fixed order whatever their list positions:
 * GroupContextExtensions, then Updates, Removes and Adds, after a first pass that refuses
 * unfollowed types and works out whether a path is needed.
 */
#include "mls/group/proposal_application.h"

#include <algorithm>
#include <utility>

namespace lumafen::mls {

Result<AppliedProposals> apply_proposals(RatchetTree& tree, std::span<const ProposalWithSender> proposals,
                                         std::uint32_t own_leaf) {
  AppliedProposals out;
  // An empty list needs a path and Adds alone do not, so [Add, Add] leaves this false while [Add,
  // Remove] sets it.
  out.path_required = proposals.empty();
  for (const auto& p : proposals) {
    if (p.proposal == nullptr) return fail(Errc::invalid, "empty proposal slot");
    switch (p.proposal->proposal_type()) {
      case ProposalType::add:
        break;
      case ProposalType::update:
      case ProposalType::remove:
      case ProposalType::group_context_extensions:
        out.path_required = true;
        break;
      case ProposalType::psk:
        return fail(Errc::invalid, "PreSharedKey proposals are not followed");
      case ProposalType::reinit:
        return fail(Errc::invalid, "ReInit proposals are not followed");
      case ProposalType::external_init:
        return fail(Errc::invalid, "ExternalInit proposals are not followed");
      default:
        return fail(Errc::invalid, "unknown proposal type");
    }
  }

  for (const auto& p : proposals) {
    // If several GroupContextExtensions appear, the last one's extensions win.
    if (const auto* gce = std::get_if<GroupContextExtensions>(&p.proposal->value)) out.extensions = gce->extensions;
  }
  for (const auto& p : proposals) {
    const auto* update = std::get_if<Update>(&p.proposal->value);
    if (update == nullptr) continue;
    if (p.sender.sender_type != SenderType::member) return fail(Errc::invalid, "Update from a non-member");
    // An Update replaces its sender's own leaf, so the sender index is the leaf changed.
    LF_MLS_TRY(tree.update_leaf(p.sender.index, update->leaf_node));
    out.updated.push_back(p.sender.index);
  }
  for (const auto& p : proposals) {
    const auto* remove = std::get_if<Remove>(&p.proposal->value);
    if (remove == nullptr) continue;
    // A leaf removed twice is caught here, before the second remove_leaf call.
    if (std::ranges::find(out.removed, remove->removed) != out.removed.end()) {
      return fail(Errc::invalid, "leaf removed twice");
    }
    LF_MLS_TRY(tree.remove_leaf(remove->removed));
    out.removed.push_back(remove->removed);
    if (remove->removed == own_leaf) out.own_leaf_removed = true;
  }
  for (const auto& p : proposals) {
    const auto* add = std::get_if<Add>(&p.proposal->value);
    if (add == nullptr) continue;
    // add_leaf picks the leaf index; the indices are recorded in Add order.
    out.added.push_back(tree.add_leaf(add->key_package.leaf_node));
  }
  return out;
}

}  // namespace lumafen::mls
