#pragma once
// Everything waiting in one relay queue, unpadded, in the relay's order.
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "relay/relay_client.h"

namespace lumafen {

Result<std::vector<Bytes>> fetch_queue(const RelayClient& relay, BytesView queue_id);

}  // namespace lumafen
