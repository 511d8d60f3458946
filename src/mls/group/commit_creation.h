#pragma once
// An own commit: the proposals by value (sent by the own member) and by
// reference to pending proposals, applied to a copy of the tree, a path when
// the proposals require one or the caller asks for it, the commit framed by
// the outgoing wire-format policy and protected with the current epoch's
// keys, the GroupInfo of the new epoch and a Welcome for the added members.
#include <optional>
#include <vector>

#include "crypto/cipher_suite.h"
#include "crypto/random.h"
#include "mls/group/group_state.h"
#include "mls/group/settings.h"
#include "mls/result.h"
#include "mls/wire/group_info.h"
#include "mls/wire/leaf_node.h"
#include "mls/wire/mls_message.h"
#include "mls/wire/proposal.h"

namespace lumafen::mls {

struct CommitRequest {
  std::vector<Proposal> by_value;
  std::vector<ProposalRef> by_reference;  // each must name a pending proposal
  bool force_path = false;
  // The own leaf the path carries; the current one when absent. Its
  // encryption key, parent hash, source and signature are filled in.
  std::optional<LeafNode> leaf;
};

struct CreatedCommit {
  MlsMessage commit;
  std::optional<MlsMessage> welcome;  // when the commit adds members
  GroupInfo group_info;
  // The group after the commit: the pending commit set, and the current
  // epoch's handshake ratchet moved on when the commit was encrypted.
  GroupState state;
};

// Needs an operational group. `state` is left as it is.
Result<CreatedCommit> create_commit(const CipherSuite& suite, const GroupState& state, const CommitRequest& request,
                                    const SignerRef& signer, RandomSource& rng);

}  // namespace lumafen::mls
