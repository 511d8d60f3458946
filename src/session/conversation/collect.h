#pragma once
// Everything waiting in the conversation's queue: application texts returned
// in order, proposals stored, commits merged, the rest skipped; always saved.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "relay/relay_client.h"
#include "session/store/session.h"

namespace lumafen {

struct Collected {
  std::vector<std::string> texts;
  // A failure the save reported after the state file already held the texts
  // as used up: they are to be shown all the same, and this after them.
  std::optional<Error> save_failure;
};

// `before_save` runs just before the save that uses the texts up, so that a
// caller can keep anything from ending the run before it has shown them.
// A save that fails before the state file is replaced returns its error and
// leaves the texts waiting for the next collect.
Result<Collected> collect_messages(Session& session, const RelayClient& relay,
                                   const std::function<void()>& before_save = {});

}  // namespace lumafen
