#pragma once
// Everything waiting in the conversation's queue: application texts returned
// in order, proposals stored, commits merged, the rest skipped; always saved.
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "relay/relay_client.h"
#include "session/store/session.h"

namespace lumafen {

// `before_save` runs just before the save that uses the texts up, so that a
// caller can keep anything from ending the run before it has shown them.
Result<std::vector<std::string>> collect_messages(Session& session, const RelayClient& relay,
                                                  const std::function<void()>& before_save = {});

}  // namespace lumafen
