/*
 * Reads the system clock as whole seconds since the Unix epoch and hands out one shared
 * SystemClock instance; a reading before 1970 comes back as ClockBeforeEpoch.
 */
#include "common/clock.h"

#include <chrono>

namespace lumafen {

std::expected<std::uint64_t, ClockBeforeEpoch> SystemClock::now_seconds() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (since.count() < 0) return std::unexpected(ClockBeforeEpoch{});
  return static_cast<std::uint64_t>(secs);
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace lumafen
