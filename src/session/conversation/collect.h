#pragma once
// Everything waiting in the conversation's queue: application texts returned
// in order, proposals stored, commits merged, the rest skipped; always saved.
#include <string>
#include <vector>

#include "common/error.h"
#include "relay/relay_client.h"
#include "session/store/session.h"

namespace lumafen {

Result<std::vector<std::string>> collect_messages(Session& session, const RelayClient& relay);

}  // namespace lumafen
