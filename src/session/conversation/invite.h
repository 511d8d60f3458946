#pragma once
// Starting a conversation: claim a peer's key package, create a group, add
// the peer and save them with the Welcome as an unconfirmed invitation, then
// leave the Welcome in the peer's personal queue; only once that deposit is
// confirmed does the group become the current conversation. A Welcome whose
// deposit was never confirmed is deposited again by the next invite of that
// peer instead of a new conversation.
#include <string_view>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/error.h"
#include "mls/group/group.h"
#include "relay/relay_client.h"
#include "session/store/provider.h"
#include "session/store/session.h"

namespace lumafen {

// Each the TLS encoding of one MLSMessage.
struct MemberAdded {
  Bytes commit;
  Bytes welcome;
};

// Adds the holder of `key_package` (one whole KeyPackage, whose basic
// credential must name exactly `expected_identity`) and merges the commit:
// the group moves to its next epoch. The clock is the one the key package's
// lifetime is checked against.
Result<MemberAdded> add_member(mls::Group& group, const Session& session, BytesView key_package,
                               BytesView expected_identity, MlsProvider& provider,
                               const Clock& clock = system_clock());

Status invite_peer(Session& session, const RelayClient& relay, std::string_view peer,
                   const Clock& clock = system_clock());

}  // namespace lumafen
