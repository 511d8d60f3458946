// Own commits besides adding members: a fresh leaf and path, and the removal
// of a member. Both cover every pending proposal by reference, as a
// committer should, and check the whole list before anything is built.
#include <utility>
#include <vector>

#include "mls/group/commit_creation.h"
#include "mls/group/group.h"
#include "mls/group/group_record.h"
#include "mls/group/proposal_validation.h"
#include "mls/secrets/mls_crypto.h"

namespace lumafen::mls {

namespace {

Result<CommitOutput> commit_with(GroupState& state, EngineContext ctx, std::vector<Proposal> by_value,
                                 const SignerRef& signer) {
  if (state.status() != GroupStatus::operational) return fail(Errc::invalid, "group is not operational");
  auto suite_or = suite_for(state.epoch.context.cipher_suite);
  if (!suite_or) return std::unexpected(std::move(suite_or).error());
  const CipherSuite* suite = *suite_or;
  const std::uint32_t own = state.epoch.own.leaf_index;

  CommitRequest request;
  request.force_path = true;
  std::vector<PendingProposal> list;
  for (const Proposal& p : by_value) list.push_back({{}, p, Sender::member(own)});
  for (const PendingProposal& p : state.pending_proposals) {
    request.by_reference.push_back(p.ref);
    list.push_back(p);
  }
  LF_MLS_TRY(validate_proposal_list(*suite, state.epoch.tree, state.epoch.context, own, list));
  request.by_value = std::move(by_value);

  auto created = create_commit(*suite, state, request, signer, ctx.rng);
  if (!created) return std::unexpected(std::move(created).error());
  LF_MLS_TRY(store_group_state(ctx.storage, created->state));
  state = std::move(created->state);
  return CommitOutput{std::move(created->commit), std::move(created->welcome)};
}

}  // namespace

Result<CommitOutput> Group::commit_update(EngineContext ctx, const SignerRef& signer) {
  return commit_with(state_, ctx, {}, signer);
}

Result<CommitOutput> Group::commit_remove(EngineContext ctx, std::uint32_t leaf_index, const SignerRef& signer) {
  return commit_with(state_, ctx, {Proposal{Remove{leaf_index}}}, signer);
}

}  // namespace lumafen::mls
