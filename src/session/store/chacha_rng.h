#pragma once
// A ChaCha20 keystream generator (20 rounds, block counter and stream number
// from zero) keyed from a seed source and keyed afresh after a fixed volume of
// output. Safe to share between threads: every draw takes its own mutex.
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "common/secret.h"
#include "crypto/random.h"

namespace lumafen {

class ChaCha20Rng final : public RandomSource {
 public:
  static constexpr std::uint64_t REKEY_INTERVAL = std::uint64_t{1} << 32;

  explicit ChaCha20Rng(RandomSource& seed_source, std::uint64_t rekey_interval = REKEY_INTERVAL);
  ChaCha20Rng(const ChaCha20Rng&) = delete;
  ChaCha20Rng& operator=(const ChaCha20Rng&) = delete;
  ~ChaCha20Rng() override;

  void fill(std::span<std::uint8_t> out) override;

 private:
  void rekey();

  std::mutex mu_;
  RandomSource& seed_source_;
  const std::uint64_t rekey_interval_;
  SecretBytes key_;
  std::uint64_t offset_ = 0;  // keystream bytes handed out under key_
  std::array<std::uint8_t, 64> block_{};  // the block holding offset_ when it is mid-block
  pid_t pid_ = 0;
};

// The operating system's random source, for seeding.
RandomSource& os_random();

// The process-wide generator for salts and nonces. A forked child keys its
// copy afresh before its first draw, so parent and child never repeat a nonce.
RandomSource& process_rng();

}  // namespace lumafen
