#include "crypto/random.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace lumafen {

void OsRandom::fill(std::span<std::uint8_t> out) {
  // sodium_init is idempotent and thread-safe; without it there is no safe randomness.
  if (sodium_init() < 0) {
    std::fputs("fatal: cannot initialise the random source\n", stderr);
    std::abort();
  }
  randombytes_buf(out.data(), out.size());
}

}  // namespace lumafen
