#pragma once
// Whether a list of proposals may be committed by a member: each proposal on
// its own, then the rules over the whole list (one Update or Remove per leaf,
// nothing from or against the committer, no member added twice). Proposal
// types this engine does not follow (PreSharedKey, ReInit, ExternalInit) and
// proposals from non-members are refused here too.
#include <cstdint>
#include <span>

#include "crypto/cipher_suite.h"
#include "mls/group/group_state.h"
#include "mls/result.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/wire/group_context.h"

namespace lumafen::mls {

// `tree` and `context` are those of the epoch the commit is made in;
// `committer` is the committing member's leaf. A proposal by value carries
// the committer as its sender and an empty reference.
Status validate_proposal_list(const CipherSuite& suite, const RatchetTree& tree, const GroupContext& context,
                              std::uint32_t committer, std::span<const PendingProposal> proposals);

// An empty list, or any Update, Remove, ExternalInit or
// GroupContextExtensions, asks for an UpdatePath.
bool path_required(std::span<const PendingProposal> proposals);

}  // namespace lumafen::mls
