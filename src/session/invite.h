#pragma once
// Starting a conversation: claim a peer's key package, create a group, add
// the peer, leave the Welcome in the peer's personal queue, save.
#include <string_view>

#include "common/clock.h"
#include "relay/relay_client.h"
#include "session/error.h"
#include "session/session.h"

namespace lumafen {

Status invite_peer(Session& session, const RelayClient& relay, std::string_view peer,
                   const Clock& clock = system_clock());

}  // namespace lumafen
