#pragma once
// The step from one epoch to the next that every commit makes, own or
// received: the new GroupContext (epoch + 1, the new tree's hash, the
// confirmed transcript hash over the commit), the key schedule from the old
// init secret and the commit secret, the confirmation tag, the interim
// transcript hash and the new epoch's secret tree.
#include <optional>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/cipher_suite.h"
#include "mls/group/group_state.h"
#include "mls/group/settings.h"
#include "mls/result.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/tree/treekem.h"
#include "mls/wire/authenticated_content.h"
#include "mls/wire/extension.h"

namespace lumafen::mls {

struct EpochTransitionInput {
  // The tree after the proposals and the commit's path.
  RatchetTree tree;
  // The own leaf index and private keys in the new tree.
  PrivateTree own;
  // Empty for a commit without a path (stands for Nh zero bytes).
  BytesView commit_secret;
  // Set when a GroupContextExtensions proposal replaced the extensions.
  std::optional<ExtensionList> extensions;
  // The commit as signed; its confirmation tag is not read.
  const AuthenticatedContent* commit = nullptr;
};

struct EpochTransition {
  EpochState next;
  // For the Welcome of members the commit adds.
  SecretBytes joiner_secret;
  // The tag the new epoch's confirmation key gives: an own commit carries
  // it, a received commit must carry the same.
  Bytes confirmation_tag;
};

// `current` is left as it is; the caller moves to `next` only on acceptance.
Result<EpochTransition> next_epoch(const CipherSuite& suite, const EpochState& current, EpochTransitionInput input,
                                   const JoinSettings& settings);

// Whether a received commit's tag is the one the transition computed, in
// constant time.
bool confirmation_tag_matches(const EpochTransition& transition, BytesView received_tag);

// The epoch's secret tree from its encryption secret, which is emptied.
Status start_secret_tree(const CipherSuite& suite, EpochState& epoch, const JoinSettings& settings);

}  // namespace lumafen::mls
