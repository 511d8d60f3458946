#pragma once
// Publishing the session's single-use key packages: built, kept in the MLS
// storage with their private keys, posted to the relay, saved once accepted.
#include <cstddef>

#include "common/clock.h"
#include "common/error.h"
#include "relay/relay_client.h"
#include "session/store/session.h"

namespace lumafen {

Status publish_key_packages(Session& session, const RelayClient& relay, std::size_t count,
                            const Clock& clock = system_clock());

}  // namespace lumafen
