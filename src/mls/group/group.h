#pragma once
// A group as one member holds it, loaded from the engine's storage for one
// operation and written back whenever an input is accepted. Every operation
// works on a copy of the state: a refused input changes neither the object
// nor the storage.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/random.h"
#include "mls/group/group_state.h"
#include "mls/group/settings.h"
#include "mls/group/storage.h"
#include "mls/result.h"
#include "mls/wire/group_info.h"
#include "mls/wire/key_package.h"
#include "mls/wire/mls_message.h"
#include "mls/wire/proposal.h"
#include "mls/wire/sender.h"

namespace lumafen::mls {

// What an operation is handed besides its inputs: the storage and the random
// source (every random value the engine draws comes from it).
struct EngineContext {
  Storage& storage;
  RandomSource& rng;
};

// The result of adding members: the commit and the Welcome (each wrapped in
// an MLSMessage) and the GroupInfo of the new epoch. The commit is pending
// until merge_pending_commit.
struct AddMembersOutput {
  MlsMessage commit;
  MlsMessage welcome;
  GroupInfo group_info;
};

// An own commit, pending until merge_pending_commit.
struct CommitOutput {
  MlsMessage commit;
  std::optional<MlsMessage> welcome;
};

struct ReceivedApplication {
  std::uint32_t sender = 0;  // leaf index
  SecretBytes data;          // wiped with the object
};

struct ReceivedProposal {
  PendingProposal proposal;  // to be stored with store_pending_proposal
};

// A validated commit of another member: the epoch it leads to, applied by
// merge_staged_commit.
struct StagedCommit {
  PendingCommit next;
  bool removes_own_member = false;
};

using ProcessedMessage = std::variant<ReceivedApplication, ReceivedProposal, StagedCommit>;

class Group {
 public:
  // Epoch 0 with the caller as its one member; the records are written.
  static Result<Group> create(EngineContext ctx, BytesView group_id, const GroupSettings& settings,
                              const LeafParameters& leaf, const SignerRef& signer);
  // Nothing stored under the id gives an empty optional; records that cannot
  // be read give an error.
  static Result<std::optional<Group>> load(const Storage& storage, BytesView group_id);

  const Bytes& group_id() const { return state_.epoch.context.group_id; }
  std::uint64_t epoch() const { return state_.epoch.context.epoch; }
  GroupStatus status() const { return state_.status(); }
  std::uint32_t own_leaf_index() const { return state_.epoch.own.leaf_index; }
  const GroupContext& context() const { return state_.epoch.context; }
  const RatchetTree& tree() const { return state_.epoch.tree; }
  const JoinSettings& settings() const { return state_.settings; }
  std::size_t pending_proposal_count() const { return state_.pending_proposals.size(); }

  // Own commits; each needs an operational group and leaves the commit pending.
  // Add: key packages the caller has validated.
  Result<AddMembersOutput> add_members(EngineContext ctx, std::span<const KeyPackage> key_packages,
                                       const SignerRef& signer);
  // A fresh own leaf (same credential and capabilities) and path.
  Result<CommitOutput> commit_update(EngineContext ctx, const SignerRef& signer);
  Result<CommitOutput> commit_remove(EngineContext ctx, std::uint32_t leaf_index, const SignerRef& signer);
  // Moves to the pending commit's epoch; writes the records.
  Status merge_pending_commit(EngineContext ctx);

  // Proposals sent on their own: only the own handshake ratchet moves on.
  Result<MlsMessage> propose_update(EngineContext ctx, const SignerRef& signer);
  Result<MlsMessage> propose_remove(EngineContext ctx, std::uint32_t leaf_index, const SignerRef& signer);

  // A PrivateMessage of the current epoch with empty authenticated data,
  // padded by the join settings. Refused for an inactive group or one with
  // pending proposals. Writes the advanced ratchet.
  Result<MlsMessage> create_application_message(EngineContext ctx, BytesView payload, const SignerRef& signer);

  // An incoming PublicMessage or PrivateMessage of this group and epoch. An
  // application message's advanced ratchet is written at once; a proposal is
  // handed back to be stored, a commit to be merged. A refused message uses
  // up no key and writes nothing.
  Result<ProcessedMessage> process_message(EngineContext ctx, const MlsMessage& message);
  Status store_pending_proposal(EngineContext ctx, const ReceivedProposal& proposal);
  // Moves to the commit's epoch (inactive when it removed the own member);
  // keeps no secret of the old epoch. Writes the records.
  Status merge_staged_commit(EngineContext ctx, StagedCommit commit);

  // MLS-Exporter of the current epoch; refused for an inactive group.
  Result<SecretBytes> export_secret(std::string_view label, BytesView context, std::size_t length) const;

  // For the engine's own operations.
  explicit Group(GroupState state) : state_(std::move(state)) {}
  const GroupState& state() const { return state_; }

 private:
  GroupState state_;
};

// A Welcome staged for joining: its group secrets opened with a stored key
// package (whose entry staging removes at once), the GroupInfo, the tree and
// the new epoch checked.
struct StagedWelcome {
  GroupState state;
};

// Walks the Welcome's secrets in order and takes the first whose reference
// names a stored key-package entry, removes that entry before anything else
// is checked, then opens and checks everything else. The tree comes from the
// GroupInfo's ratchet_tree extension. A group id already stored is refused.
Result<StagedWelcome> stage_welcome(EngineContext ctx, const Welcome& welcome, const JoinSettings& settings);
// Writes the joined group's records.
Result<Group> join_group(EngineContext ctx, StagedWelcome staged);

}  // namespace lumafen::mls
