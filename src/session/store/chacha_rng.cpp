/*
 * Draws random bytes from the ChaCha20 keystream under a key taken from the seed source. It counts
 * the bytes handed out, so each keystream position is given out at most once per key. fill serves
 * a request in steps of three kinds: copying from a cached partial block, writing whole blocks
 * straight into the output, or generating one block for a short tail.
 */
#include "session/store/chacha_rng.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace lumafen {

namespace {
constexpr std::uint8_t kStreamZero[crypto_stream_chacha20_NONCEBYTES] = {};
}

ChaCha20Rng::ChaCha20Rng(RandomSource& seed_source, std::uint64_t rekey_interval)
    : seed_source_(seed_source),
      rekey_interval_(std::max<std::uint64_t>(rekey_interval, 1)),
      key_(crypto_stream_chacha20_KEYBYTES) {
  std::lock_guard lock(mu_);
  rekey();
}

ChaCha20Rng::~ChaCha20Rng() { secure_wipe(block_.data(), block_.size()); }

void ChaCha20Rng::rekey() {
  seed_source_.fill(key_.span());
  offset_ = 0;
  secure_wipe(block_.data(), block_.size());
  pid_ = ::getpid();
}

void ChaCha20Rng::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mu_);
  if (::getpid() != pid_) rekey();
  std::size_t done = 0;
  while (done < out.size()) {
    if (offset_ >= rekey_interval_) rekey();
    // Capped so that no step runs past the interval under one key.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(out.size() - done, rekey_interval_ - offset_));
    // Example: 100 bytes from offset 0. The first step writes 64 bytes directly. The next step
    // generates block 1 into block_ and copies 36 bytes, leaving offset_ at 100. A later 10-byte
    // draw then copies block_ bytes 36 to 45.
    const std::size_t pos = offset_ % 64;
    std::size_t n;
    if (pos != 0) {
      n = std::min(want, 64 - pos);
      std::memcpy(out.data() + done, block_.data() + pos, n);
    } else if (want >= 64) {
      n = want & ~std::size_t{63};
      std::memset(out.data() + done, 0, n);
      crypto_stream_chacha20_xor_ic(out.data() + done, out.data() + done, n, kStreamZero,
                                    offset_ / 64, key_.data());
    } else {
      n = want;
      block_.fill(0);
      crypto_stream_chacha20_xor_ic(block_.data(), block_.data(), block_.size(), kStreamZero,
                                    offset_ / 64, key_.data());
      std::memcpy(out.data() + done, block_.data(), n);
    }
    offset_ += n;
    done += n;
  }
}

RandomSource& os_random() {
  static OsRandom os;
  return os;
}

RandomSource& process_rng() {
  static ChaCha20Rng rng(os_random());
  return rng;
}

}  // namespace lumafen
