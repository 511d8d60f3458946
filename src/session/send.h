#pragma once
// Sending one text into the conversation's queue.
#include <string_view>

#include "relay/relay_client.h"
#include "session/error.h"
#include "session/session.h"

namespace lumafen {

Status send_message(Session& session, const RelayClient& relay, std::string_view text);

}  // namespace lumafen
