#pragma once
// The wall clock in whole seconds since the Unix epoch, behind an interface so
// that tests can set the time. A clock that reads before 1970 is an error for
// whoever reads it, never a crash.
#include <cstdint>
#include <expected>

namespace lumafen {

struct ClockBeforeEpoch {};

class Clock {
 public:
  virtual ~Clock() = default;
  // Fractions of a second are dropped.
  virtual std::expected<std::uint64_t, ClockBeforeEpoch> now_seconds() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::expected<std::uint64_t, ClockBeforeEpoch> now_seconds() const override;
};

// The process's system clock.
const Clock& system_clock();

}  // namespace lumafen
