// What follows an accepted handshake message of another member: a proposal
// kept for the next commit, a commit's epoch taken over. Nothing of the old
// epoch is kept (no past epochs).
#include <algorithm>
#include <utility>

#include "mls/group/group.h"
#include "mls/group/group_record.h"

namespace lumafen::mls {

Status Group::store_pending_proposal(EngineContext ctx, const ReceivedProposal& received) {
  if (!state_.active) return fail(Errc::invalid, "the group is inactive");
  const PendingProposal& p = received.proposal;
  if (p.ref.value.empty()) return fail(Errc::invalid, "a proposal without its reference");
  const bool known = std::any_of(state_.pending_proposals.begin(), state_.pending_proposals.end(),
                                 [&](const PendingProposal& q) { return q.ref == p.ref; });
  if (known) return fail(Errc::invalid, "proposal already stored");
  GroupState next = state_;
  next.pending_proposals.push_back(p);
  LF_MLS_TRY(store_group_state(ctx.storage, next));
  state_ = std::move(next);
  return ok();
}

Status Group::merge_staged_commit(EngineContext ctx, StagedCommit commit) {
  if (!state_.active) return fail(Errc::invalid, "the group is inactive");
  const GroupContext& to = commit.next.next.context;
  // A commit staged against another state of the group is stale.
  if (to.group_id != state_.epoch.context.group_id || to.epoch != state_.epoch.context.epoch + 1)
    return fail(Errc::invalid, "staged commit of another epoch");
  GroupState next = state_;
  next.epoch = std::move(commit.next.next);
  next.pending_proposals.clear();
  // A received commit wins over an own one not yet merged.
  next.pending_commit.reset();
  if (commit.removes_own_member) {
    next.active = false;
    next.epoch.secrets = EpochSecrets{};
    next.epoch.secret_tree.reset();
    next.epoch.own.keys.clear();
  }
  LF_MLS_TRY(store_group_state(ctx.storage, next));
  state_ = std::move(next);
  return ok();
}

}  // namespace lumafen::mls
