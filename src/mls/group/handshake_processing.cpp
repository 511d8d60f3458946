/*
 * Checks an incoming member handshake message against the current group state and returns what it
 * would do, without changing that state. process_handshake first filters on active state, group
 * id, epoch and sender, then sends a proposal or a commit to its own path. A proposal is validated
 * alone and given its reference. A commit has its references resolved against the stored
 * proposals, is validated and applied to a copy of the tree, has its update path merged, and has
 * its next epoch derived and its confirmation tag compared. The result is a ReceivedProposal or a
 * StagedCommit, which the caller applies.
 */
#include "mls/group/handshake_processing.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "mls/group/epoch_transition.h"
#include "mls/group/proposal_application.h"
#include "mls/group/proposal_validation.h"
#include "mls/secrets/mls_crypto.h"
#include "mls/tree/tree_math.h"
#include "mls/tree/tree_validation.h"
#include "mls/tree/treekem.h"

namespace lumafen::mls {

namespace {

// A standalone proposal is judged as if committed by nobody in the tree, so
// the rules about the committer do not apply to it.
constexpr std::uint32_t kNoCommitter = std::numeric_limits<std::uint32_t>::max();

Result<ProcessedMessage> process_proposal(const CipherSuite& suite, const GroupState& state,
                                          const AuthenticatedContent& content, const Proposal& proposal) {
  const Sender& sender = content.content.sender;
  // The reference is left empty here because it is computed only after validation passes.
  const PendingProposal single{{}, proposal, sender};
  // The single proposal is validated as a list of one.
  LF_MLS_TRY(validate_proposal_list(suite, state.epoch.tree, state.epoch.context, kNoCommitter, {&single, 1}));

  auto encoded = serialize(content);
  if (!encoded) return std::unexpected(std::move(encoded).error());
  // The reference is computed over the whole serialized AuthenticatedContent. resolve_proposals
  // later matches a commit's references against this value.
  auto ref = make_proposal_ref(suite, *encoded);
  if (!ref) return fail(Errc::crypto, "proposal reference");
  return ReceivedProposal{PendingProposal{ProposalRef{std::move(*ref)}, proposal, sender}};
}

// The commit's list with every reference replaced by the stored proposal.
Result<std::vector<PendingProposal>> resolve_proposals(const GroupState& state, const Commit& commit,
                                                       std::uint32_t committer) {
  std::vector<PendingProposal> out;
  std::set<Bytes> seen;
  out.reserve(commit.proposals.size());
  for (const ProposalOrRef& item : commit.proposals) {
    if (const auto* p = std::get_if<Proposal>(&item.value)) {
      // Inline proposals carry no reference and take the committer as their sender, so they are
      // not checked for duplicates here.
      out.push_back({{}, *p, Sender::member(committer)});
      continue;
    }
    const ProposalRef& ref = std::get<ProposalRef>(item.value);
    // A reference listed twice is refused, with references compared by their bytes.
    if (!seen.insert(ref.value).second) return fail(Errc::invalid, "a proposal reference listed twice");
    const auto it = std::find_if(state.pending_proposals.begin(), state.pending_proposals.end(),
                                 [&](const PendingProposal& pp) { return pp.ref == ref; });
    if (it == state.pending_proposals.end()) return fail(Errc::invalid, "unknown proposal reference");
    // The stored proposal is copied along with its original sender.
    out.push_back(*it);
  }
  return out;
}

// Private keys of nodes the proposals blanked are of no further use.
void forget_blanked(PrivateTree& own, const RatchetTree& tree) {
  std::erase_if(own.keys, [&](const auto& entry) {
    // The own leaf's key is always kept. For example, a key held for a parent node that a Remove
    // blanked is dropped.
    return entry.first != leaf_to_node(own.leaf_index) && tree.is_blank(entry.first);
  });
}

Result<ProcessedMessage> process_commit(const CipherSuite& suite, const GroupState& state,
                                        const AuthenticatedContent& content, const Commit& commit) {
  const EpochState& epoch = state.epoch;
  const std::uint32_t committer = content.content.sender.index;
  const std::uint32_t own_leaf = epoch.own.leaf_index;
  // The member's own commit is refused on this path.
  if (committer == own_leaf) return fail(Errc::invalid, "own commit received");
  if (content.auth.confirmation_tag.empty()) return fail(Errc::invalid, "commit without a confirmation tag");

  auto proposals = resolve_proposals(state, commit, committer);
  if (!proposals) return std::unexpected(std::move(proposals).error());
  // Unlike a standalone proposal, the list is judged with the real committer, so the committer
  // rules apply.
  LF_MLS_TRY(validate_proposal_list(suite, epoch.tree, epoch.context, committer, *proposals));

  // Everything below works on copies: a refused commit leaves the state as it was.
  RatchetTree tree = epoch.tree;
  std::vector<ProposalWithSender> with_senders;
  with_senders.reserve(proposals->size());
  for (const PendingProposal& p : *proposals) with_senders.push_back({&p.proposal, p.sender});
  // The proposals are applied to the copied tree, so a failure leaves state.epoch.tree untouched.
  auto applied = apply_proposals(tree, with_senders, own_leaf);
  if (!applied) return std::unexpected(std::move(applied).error());
  // The leaf an own Update proposal would bring has no private key here.
  if (std::find(applied->updated.begin(), applied->updated.end(), own_leaf) != applied->updated.end())
    return fail(Errc::invalid, "commit of an Update of the own leaf");
  // A path is needed when applying the proposals calls for one or when the proposal kinds do.
  if ((applied->path_required || path_required(*proposals)) && !commit.path)
    return fail(Errc::invalid, "commit without the path its proposals require");

  // Extensions from an applied proposal take effect for the new epoch; otherwise the current ones
  // carry over.
  const ExtensionList& extensions = applied->extensions ? *applied->extensions : epoch.context.extensions;
  for (std::uint32_t l : applied->added) LF_MLS_TRY(validate_leaf_in_tree(tree, *tree.leaf(l), l));
  for (std::uint32_t l : applied->updated) LF_MLS_TRY(validate_leaf_in_tree(tree, *tree.leaf(l), l));

  PrivateTree own = epoch.own;
  forget_blanked(own, tree);
  SecretBytes commit_secret;
  if (commit.path) {
    const LeafNode& leaf = commit.path->leaf_node;
    LF_MLS_TRY(validate_leaf_node(suite, leaf, epoch.context.group_id, committer, extensions,
                                  LeafNodeRules{LeafNodeSource::commit, std::nullopt}));
    LF_MLS_TRY(validate_leaf_in_tree(tree, leaf, committer));

    // The path is processed against the next epoch's context, with its number raised by one and
    // its new extensions.
    GroupContext provisional = epoch.context;
    provisional.epoch += 1;
    provisional.extensions = extensions;
    if (applied->own_leaf_removed) {
      // Nothing is sealed to a removed member; the path is still checked.
      LF_MLS_TRY(merge_update_path(suite, tree, committer, *commit.path));
    } else {
      // The own keys decrypt the path to get the commit secret. The leaves just added are passed
      // along with them.
      auto path = apply_update_path(suite, tree, own, committer, *commit.path, std::move(provisional), applied->added);
      if (!path) return std::unexpected(std::move(path).error());
      commit_secret = std::move(path->commit_secret);
    }
  }

  if (applied->own_leaf_removed) {
    // The new epoch's secrets are out of reach, and so is its confirmation
    // tag: the member only learns that it has left.
    StagedCommit staged;
    // The removal result carries the next epoch number and the new tree, but the old extensions
    // and no secrets.
    staged.next.next.context = epoch.context;
    staged.next.next.context.epoch += 1;
    staged.next.next.tree = std::move(tree);
    staged.removes_own_member = true;
    return staged;
  }

  // commit_secret stays empty when the commit has no path.
  EpochTransitionInput input{std::move(tree), std::move(own), commit_secret.view(), applied->extensions, &content};
  auto transition = next_epoch(suite, epoch, std::move(input), state.settings);
  if (!transition) return std::unexpected(std::move(transition).error());
  // A matching tag shows that the committer derived the same new epoch as this member.
  if (!confirmation_tag_matches(*transition, content.auth.confirmation_tag))
    return fail(Errc::invalid, "wrong confirmation tag");
  StagedCommit staged;
  staged.next.next = std::move(transition->next);
  return staged;
}

}  // namespace

Result<ProcessedMessage> process_handshake(const CipherSuite& suite, const GroupState& state,
                                           const AuthenticatedContent& content) {
  const EpochState& epoch = state.epoch;
  // A member that a merged commit removed processes no further handshakes.
  if (!state.active) return fail(Errc::invalid, "the group is inactive");
  if (content.content.group_id != epoch.context.group_id) return fail(Errc::invalid, "message of another group");
  if (content.content.epoch != epoch.context.epoch) return fail(Errc::invalid, "message of another epoch");
  const Sender& sender = content.content.sender;
  // External senders and new members would come as PublicMessage with
  // proposals this engine does not follow.
  if (sender.sender_type != SenderType::member)
    return fail(Errc::invalid, "handshake messages from non-members are not followed");
  // The sender's index must name a non-blank leaf in the current tree.
  if (!epoch.tree.leaf(sender.index)) return fail(Errc::invalid, "sender is not a member");

  if (const auto* proposal = std::get_if<Proposal>(&content.content.content))
    return process_proposal(suite, state, content, *proposal);
  if (const auto* commit = std::get_if<Commit>(&content.content.content))
    return process_commit(suite, state, content, *commit);
  // Any content other than a proposal or a commit is refused here.
  return fail(Errc::invalid, "not a handshake message");
}

}  // namespace lumafen::mls
