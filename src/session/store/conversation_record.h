#pragma once
// The current conversation, kept inside the sealed state as well as in
// "session.json". A save writes the state file first, and a run cut before
// "session.json" was written must not lose the conversation that the state
// file already holds: where the two disagree, the state file is the newer.
#include <optional>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"
#include "session/store/provider.h"

namespace lumafen {

// Not of the engine's key form, so no record of the engine's can take it.
inline constexpr std::string_view CONVERSATION_ENTRY = "lumafen current conversation";

struct RecordedConversation {
  std::optional<Bytes> group_id;
};

void record_conversation(MlsProvider& provider, const std::optional<Bytes>& group_id);

// None for a state saved before the record existed: "session.json" decides
// then. Crypto "state is corrupt" for a record that cannot be read.
Result<std::optional<RecordedConversation>> recorded_conversation(const MlsProvider& provider);

}  // namespace lumafen
