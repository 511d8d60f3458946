#pragma once
// Everything a member keeps of a group between operations: the epoch it is in
// (context, tree, own private keys, the epoch's secrets and secret tree), the
// proposals received for the next commit, its own commit built and not yet
// merged, the join settings, and whether it is still a member.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "mls/group/settings.h"
#include "mls/secrets/key_schedule.h"
#include "mls/secrets/secret_tree.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/tree/treekem.h"
#include "mls/wire/group_context.h"
#include "mls/wire/proposal.h"
#include "mls/wire/sender.h"

namespace lumafen::mls {

enum class GroupStatus : std::uint8_t {
  operational = 1,
  pending_commit = 2,  // an own commit built and not yet merged
  inactive = 3,        // a merged commit removed the own member
};

struct EpochState {
  GroupContext context;
  RatchetTree tree;
  PrivateTree own;  // own leaf index and the private keys this epoch gives it
  // encryption_secret is emptied once the secret tree holds it.
  EpochSecrets secrets;
  std::optional<SecretTree> secret_tree;
  Bytes interim_transcript_hash;
};

struct PendingProposal {
  ProposalRef ref;
  Proposal proposal;
  Sender sender;
};

struct PendingCommit {
  EpochState next;  // the epoch the commit leads to
};

struct GroupState {
  JoinSettings settings;
  EpochState epoch;
  std::vector<PendingProposal> pending_proposals;
  std::optional<PendingCommit> pending_commit;
  bool active = true;

  GroupStatus status() const {
    if (!active) return GroupStatus::inactive;
    return pending_commit ? GroupStatus::pending_commit : GroupStatus::operational;
  }
};

}  // namespace lumafen::mls
