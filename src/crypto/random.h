#pragma once
// Where randomised operations take their randomness from. Tests hand in a
// fixed source; the program hands in the provider's generator.
#include <cstdint>
#include <span>

namespace lumafen {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's random source (libsodium's randombytes).
class OsRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

}  // namespace lumafen
