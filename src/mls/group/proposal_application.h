#pragma once
// Applying a commit's proposals to the next epoch's tree, in the order
// RFC 9420 12.3 fixes: GroupContextExtensions, then Updates, Removes and Adds.
// The list is assumed to have passed the list checks already; what cannot be
// applied here (PreSharedKey, ReInit, ExternalInit, an Update or Remove that
// names no member) is refused.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mls/result.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/wire/extension.h"
#include "mls/wire/proposal.h"
#include "mls/wire/sender.h"

namespace lumafen::mls {

struct ProposalWithSender {
  const Proposal* proposal = nullptr;
  Sender sender;
};

struct AppliedProposals {
  // Leaves that got a new leaf node from an Update, in list order.
  std::vector<std::uint32_t> updated;
  std::vector<std::uint32_t> removed;
  // The new members' leaves, in the order of their Add proposals.
  std::vector<std::uint32_t> added;
  // Set by a GroupContextExtensions proposal.
  std::optional<ExtensionList> extensions;
  bool own_leaf_removed = false;
  // The commit must carry a path: the list is empty or holds anything but
  // Add proposals (RFC 9420 12.4; PreSharedKey and ReInit never get here).
  bool path_required = false;
};

// `tree` is the next epoch's copy; on failure it may be half changed.
Result<AppliedProposals> apply_proposals(RatchetTree& tree, std::span<const ProposalWithSender> proposals,
                                         std::uint32_t own_leaf);

}  // namespace lumafen::mls
