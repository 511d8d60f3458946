#pragma once
// Leaves one payload, padded into a bucket and carrying a fresh token, in
// one relay queue.
#include "common/bytes.h"
#include "common/error.h"
#include "relay/relay_client.h"

namespace lumafen {

inline constexpr const char* TOKEN_HEADER = "x-lumafen-token";

Status deposit(const RelayClient& relay, BytesView queue_id, BytesView payload);

}  // namespace lumafen
