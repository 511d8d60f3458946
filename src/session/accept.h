#pragma once
// Joining a conversation from the first Welcome in the own personal queue
// that joins; false when none does.
#include "relay/relay_client.h"
#include "session/error.h"
#include "session/session.h"

namespace lumafen {

Result<bool> accept_invitation(Session& session, const RelayClient& relay);

}  // namespace lumafen
