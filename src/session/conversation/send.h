#pragma once
// Sending one text into the conversation's queue.
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"
#include "mls/group/group.h"
#include "relay/relay_client.h"
#include "session/store/provider.h"
#include "session/store/session.h"

namespace lumafen {

// An application message of the group's current epoch, TLS-encoded as an
// MLSMessage; the own ratchet moves on and is written to the storage.
// Message "create_message failed" (inactive, pending proposals, signing,
// encryption) or "serialisation failed".
Result<Bytes> create_application_message(mls::Group& group, const Session& session, BytesView payload,
                                         MlsProvider& provider);

Status send_message(Session& session, const RelayClient& relay, std::string_view text);

}  // namespace lumafen
