/*
 * Implements the wipe and constant-time helpers on top of sodium_memzero, along with SecretBytes'
 * buffer handling. release wipes before it frees. resize builds a new zeroed buffer, copies the
 * kept prefix and swaps, so the old contents are wiped when the temporary is destroyed.
 */
#include "common/secret.h"

#include <sodium.h>

#include <algorithm>

namespace lumafen {

void secure_wipe(void* p, std::size_t n) {
  if (p && n) sodium_memzero(p, n);
}

bool equal_ct(BytesView a, BytesView b) {
  // A length mismatch returns at once, so only where the contents differ is kept out of the
  // timing, not whether the lengths do.
  if (a.size() != b.size()) return false;
  std::uint8_t d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  // Keep the compiler from turning the loop into an early exit.
  volatile std::uint8_t v = d;
  return v == 0;
}

bool all_zero_ct(BytesView b) {
  std::uint8_t any = 0;
  for (std::uint8_t x : b) any |= x;
  volatile std::uint8_t v = any;
  return v == 0;
}

void SecretBytes::release() noexcept {
  secure_wipe(data_, size_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

void SecretBytes::resize(std::size_t n) {
  SecretBytes next(n);
  std::copy_n(data_, std::min(n, size_), next.data_);
  swap(next);
}

void SecretBytes::append(BytesView b) {
  std::size_t old = size_;
  resize(old + b.size());
  std::copy(b.begin(), b.end(), data_ + old);
}

void wipe(Bytes& b) {
  secure_wipe(b.data(), b.size());
  b.clear();
}

}  // namespace lumafen
