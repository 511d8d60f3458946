#pragma once
// Joining a conversation from the newest Welcome in the own personal queue
// that joins, declining the older ones; false when none joins.
#include "common/bytes.h"
#include "common/error.h"
#include "mls/group/group.h"
#include "relay/relay_client.h"
#include "session/store/provider.h"
#include "session/store/session.h"

namespace lumafen {

// One payload as a Welcome for one of the session's stored key packages,
// whose entry staging removes as soon as the Welcome names it. Group
// "welcome deserialisation failed", "message was not a Welcome", "staging
// failed" or "join failed".
Result<mls::Group> join_from_welcome(BytesView payload, MlsProvider& provider);

Result<bool> accept_invitation(Session& session, const RelayClient& relay);

}  // namespace lumafen
