#pragma once
// The conversation queue's name: 16 bytes exported from the group's current
// epoch, derived afresh at every use.
#include <array>
#include <cstdint>

#include "common/error.h"
#include "session/store/session.h"

namespace lumafen {

using DeliveryTag = std::array<std::uint8_t, 16>;

inline constexpr char DELIVERY_TAG_LABEL[] = "lumafen delivery tag";

Result<DeliveryTag> delivery_tag(const Session& session);

}  // namespace lumafen
