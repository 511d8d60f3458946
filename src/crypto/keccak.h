#pragma once
// Keccak-f[1600] sponge: SHA3-256, SHA3-512, SHAKE128 and SHAKE256 with
// incremental absorb and squeeze (OpenSSL 3.0 cannot squeeze a SHAKE context
// more than once, and its per-call overhead dominates short inputs).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"

namespace lumafen {

class KeccakSponge {
 public:
  KeccakSponge(std::size_t rate, std::uint8_t domain) : rate_(rate), domain_(domain) {}
  KeccakSponge(const KeccakSponge&) = delete;
  KeccakSponge& operator=(const KeccakSponge&) = delete;
  ~KeccakSponge();

  // Absorbing after the first squeeze is a programming error (ignored).
  void absorb(BytesView data);
  void squeeze(std::span<std::uint8_t> out);

 private:
  void pad();
  void permute();
  std::array<std::uint64_t, 25> state_{};
  // The permutation's working copy: it holds one round of the secret state,
  // so it lives here and is wiped with the state rather than left on the stack.
  std::array<std::uint64_t, 25> scratch_{};
  std::size_t rate_;
  std::size_t pos_ = 0;
  std::uint8_t domain_;
  bool squeezing_ = false;
};

class Shake128 : public KeccakSponge {
 public:
  static constexpr std::size_t kRate = 168;
  Shake128() : KeccakSponge(kRate, 0x1f) {}
};

class Shake256 : public KeccakSponge {
 public:
  static constexpr std::size_t kRate = 136;
  Shake256() : KeccakSponge(kRate, 0x1f) {}
};

class Sha3_256 : public KeccakSponge {
 public:
  static constexpr std::size_t kSize = 32;
  Sha3_256() : KeccakSponge(136, 0x06) {}
  void finish(std::span<std::uint8_t, kSize> out) { squeeze(out); }
};

class Sha3_512 : public KeccakSponge {
 public:
  static constexpr std::size_t kSize = 64;
  Sha3_512() : KeccakSponge(72, 0x06) {}
  void finish(std::span<std::uint8_t, kSize> out) { squeeze(out); }
};

Bytes sha3_256(BytesView data);
Bytes sha3_512(BytesView data);
Bytes shake128(BytesView data, std::size_t length);
Bytes shake256(BytesView data, std::size_t length);

// The permutation itself, exposed for tests.
void keccak_f1600(std::array<std::uint64_t, 25>& a);

}  // namespace lumafen
