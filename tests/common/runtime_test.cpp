#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "common/runtime.h"

namespace lumafen {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// watch accepts any 64-bit interval; a deadline that wrapped around would
// make its sleep end at once.
TEST(Runtime, EveryTimerDeadlineLiesAheadOfNow) {
  const std::uint64_t cases[] = {0, 1, 2, std::uint64_t{1} << 32, std::uint64_t{1} << 33, std::uint64_t{1} << 40,
                                 std::numeric_limits<std::uint64_t>::max()};
  const auto now = Clock::now();
  for (const auto seconds : cases) {
    SCOPED_TRACE(seconds);
    const auto wait = Runtime::timer_duration(seconds);
    EXPECT_GE(wait, 0s);
    EXPECT_GE(now + wait, now);
    if (seconds <= 2) {
      EXPECT_EQ(wait, std::chrono::seconds(seconds));
    } else {
      EXPECT_GT(wait, std::chrono::hours(24 * 365 * 100));
    }
  }
}

}  // namespace
}  // namespace lumafen
