#pragma once
// Leaves one payload, padded into a bucket and carrying a fresh token, in
// one relay queue.
#include <string>

#include "common/bytes.h"
#include "common/error.h"
#include "relay/relay_client.h"

namespace lumafen {

inline constexpr const char* TOKEN_HEADER = "x-lumafen-token";

// Pads, obtains a token, then posts: the whole deposit in one call.
Status deposit(const RelayClient& relay, BytesView queue_id, BytesView payload);

// The post alone, for a caller that padded the payload and obtained the
// token beforehand (a token is not bound to what it is spent on).
Status deposit_bucket(const RelayClient& relay, BytesView queue_id, Bytes bucket, std::string token);

}  // namespace lumafen
