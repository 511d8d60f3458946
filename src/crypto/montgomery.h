#pragma once
// Arithmetic modulo a public odd modulus (an RSA n) whose time does not depend
// on the operands: fixed-width 64-bit limbs, Montgomery multiplication and a
// masked final subtraction. OpenSSL's BIGNUMs drop leading zero words after
// each product and then take another code path, which for moduli that end
// mid-word happens often enough to show secret values.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "common/secret.h"

namespace lumafen {

class Montgomery {
 public:
  static constexpr std::size_t kMaxBytes = 512;

  // n big-endian without leading zero bytes, odd, at least 3, at most
  // kMaxBytes long.
  static std::optional<Montgomery> create(BytesView modulus);

  // The modulus's length in bytes; every value in and out has this length.
  std::size_t size() const { return bytes_; }

  // a * b mod n, for any a and b of size() bytes (they need not be below n).
  SecretBytes multiply(BytesView a, BytesView b) const;

  // base^e mod n. The exponent is public: its bits decide the sequence of
  // squarings and products, the base's never do.
  SecretBytes power(BytesView base, BytesView public_exponent) const;

  // base < n, decided without a branch on base.
  bool below_modulus(BytesView value) const;

 private:
  struct Limbs;
  void mont_mul(Limbs& out, const Limbs& a, const Limbs& b) const;
  void load(BytesView b, Limbs& out) const;
  SecretBytes store(const Limbs& a) const;

  std::vector<std::uint64_t> n_;   // little-endian limbs
  std::vector<std::uint64_t> rr_;  // R^2 mod n, R = 2^(64 limbs)
  std::uint64_t n0_ = 0;           // -n^-1 mod 2^64
  std::size_t bytes_ = 0;
};

}  // namespace lumafen
