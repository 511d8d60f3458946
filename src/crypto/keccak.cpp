/*
 * Implements the Keccak-f[1600] permutation and a byte-oriented sponge on it, with the round
 * constants and lane tables computed at compile time. KeccakSponge XORs input into its 25-lane
 * state at offset pos_ and permutes each time rate_ bytes fill. The first squeeze pads with the
 * domain byte and a final 0x80, then reads bytes from the same state, permuting again whenever
 * rate_ bytes have been read. Byte n maps to bits 8*(n%8) of lane n/8. The one-shot helpers absorb
 * once and squeeze a fixed length.
 */
#include "crypto/keccak.h"

#include <bit>

#include "common/secret.h"

namespace lumafen {

namespace {

// Round constants from the rc LFSR (x^8 + x^6 + x^5 + x^4 + 1).
constexpr std::array<std::uint64_t, 24> make_round_constants() {
  std::array<std::uint64_t, 24> rc{};
  std::uint8_t r = 1;
  for (int round = 0; round < 24; ++round) {
    for (int j = 0; j < 7; ++j) {
      // Each of the 7 LFSR outputs in a round sets bit 2^j - 1, so only bits 0, 1, 3, 7, 15, 31
      // and 63 of a constant can be set.
      if (r & 1) rc[round] |= std::uint64_t{1} << ((1 << j) - 1);
      r = static_cast<std::uint8_t>((r << 1) ^ ((r & 0x80) ? 0x71 : 0));
    }
  }
  return rc;
}

// Rotation offsets for rho, indexed by x + 5y.
constexpr std::array<int, 25> make_rho() {
  std::array<int, 25> off{};
  int x = 1, y = 0;
  for (int t = 0; t < 24; ++t) {
    // Offsets are the triangular numbers (t+1)(t+2)/2 mod 64 along the walk (x, y) -> (y, 2x +
    // 3y). Example: t = 0 gives 1 at (1, 0); t = 1 moves to (0, 2) with offset 3. Lane 0 is never
    // visited and keeps offset 0.
    off[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
    int nx = y, ny = (2 * x + 3 * y) % 5;
    x = nx;
    y = ny;
  }
  return off;
}

// The lane that pi moves to position x + 5y: B[y, 2x + 3y] = rot(A[x, y]).
constexpr std::array<int, 25> make_pi_source() {
  std::array<int, 25> p{};
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y) p[y + 5 * ((2 * x + 3 * y) % 5)] = x + 5 * y;
  return p;
}

constexpr auto kRoundConstants = make_round_constants();
constexpr auto kPiSource = make_pi_source();
constexpr auto kRho = make_rho();
// Spot checks of the generated constants, so an error in the LFSR fails the build.
static_assert(kRoundConstants[0] == 1 && kRoundConstants[1] == 0x8082 &&
              kRoundConstants[23] == 0x8000000080008008ULL);

}  // namespace

namespace {

// One round from a into e.
inline void keccak_round(const std::uint64_t* __restrict a, std::uint64_t* __restrict e, std::uint64_t rc) {
  std::uint64_t c[5], d[5];
#pragma GCC unroll 5
  // Theta's column parities, each the XOR of the five lanes in column x.
  for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
  // One output plane at a time: theta, rho and pi gather its five lanes, chi mixes them.
#pragma GCC unroll 5
  for (int y = 0; y < 25; y += 5) {
    std::uint64_t b[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      const int src = kPiSource[x + y];
      // Theta is applied on the fly by indexing d with the source lane's column, src % 5. Rho then
      // rotates the lane, and pi places it at x + y.
      b[x] = std::rotl(a[src] ^ d[src % 5], kRho[src]);
    }
#pragma GCC unroll 5
    // Chi combines each lane with the next two in its plane, reading only b, so e can be written
    // in place.
    for (int x = 0; x < 5; ++x) e[x + y] = b[x] ^ (~b[(x + 1) % 5] & b[(x + 2) % 5]);
  }
  // Iota touches only lane 0.
  e[0] ^= rc;
}

inline void permute_with(std::uint64_t* __restrict state, std::uint64_t* __restrict e) {
  // Rounds alternate between state and e, two per pass. After 24 rounds the result is back in
  // state with no copy.
  for (int round = 0; round < 24; round += 2) {
    keccak_round(state, e, kRoundConstants[round]);
    keccak_round(e, state, kRoundConstants[round + 1]);
  }
}

}  // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& state) {
  std::array<std::uint64_t, 25> e;
  permute_with(state.data(), e.data());
  // e still holds the input of the last round, so it is wiped before the frame is released.
  secure_wipe(e.data(), sizeof(e));
}

void KeccakSponge::permute() { permute_with(state_.data(), scratch_.data()); }

KeccakSponge::~KeccakSponge() {
  secure_wipe(state_.data(), sizeof(state_));
  secure_wipe(scratch_.data(), sizeof(scratch_));
}

void KeccakSponge::absorb(BytesView data) {
  // Returns without touching pos_, so a later squeeze continues exactly where it was.
  if (squeezing_) return;
  std::size_t i = 0;
  // Whole lanes at a time once aligned to a lane boundary.
  while (i < data.size()) {
    // The lane path needs pos_ on a lane boundary, 8 input bytes left and a whole lane before the
    // rate; otherwise one byte is XORed in. Every rate used here is a multiple of 8, so once
    // aligned the last lane always fits.
    if (pos_ % 8 == 0 && data.size() - i >= 8 && pos_ + 8 <= rate_) {
      std::uint64_t lane = 0;
      for (int k = 0; k < 8; ++k) lane |= std::uint64_t{data[i + k]} << (8 * k);
      state_[pos_ / 8] ^= lane;
      pos_ += 8;
      i += 8;
    } else {
      state_[pos_ / 8] ^= std::uint64_t{data[i]} << (8 * (pos_ % 8));
      ++pos_;
      ++i;
    }
    // Permuting as soon as the block fills, even on the final byte, keeps pos_ below rate_, which
    // pad() relies on.
    if (pos_ == rate_) {
      permute();
      pos_ = 0;
    }
  }
}

void KeccakSponge::pad() {
  // The domain byte goes at pos_ and 0x80 at the last rate byte. When pos_ is rate_ - 1, both land
  // in the same byte and combine by XOR.
  state_[pos_ / 8] ^= std::uint64_t{domain_} << (8 * (pos_ % 8));
  state_[(rate_ - 1) / 8] ^= std::uint64_t{0x80} << (8 * ((rate_ - 1) % 8));
  permute();
  pos_ = 0;
  squeezing_ = true;
}

void KeccakSponge::squeeze(std::span<std::uint8_t> out) {
  // The first squeeze pads and permutes once; later squeezes continue the output stream.
  if (!squeezing_) pad();
  std::size_t i = 0;
  while (i < out.size()) {
    // Permutes only when more output is needed, so squeezing exactly one block does not spend a
    // permutation in advance.
    if (pos_ == rate_) {
      permute();
      pos_ = 0;
    }
    if (pos_ % 8 == 0 && out.size() - i >= 8 && pos_ + 8 <= rate_) {
      const std::uint64_t lane = state_[pos_ / 8];
      for (int k = 0; k < 8; ++k) out[i + k] = static_cast<std::uint8_t>(lane >> (8 * k));
      pos_ += 8;
      i += 8;
    } else {
      out[i++] = static_cast<std::uint8_t>(state_[pos_ / 8] >> (8 * (pos_ % 8)));
      ++pos_;
    }
  }
}

// Each one-shot helper builds a fresh sponge, so the state is wiped by its destructor on return.
Bytes sha3_256(BytesView data) {
  Sha3_256 h;
  h.absorb(data);
  Bytes out(Sha3_256::kSize);
  h.squeeze(out);
  return out;
}

Bytes sha3_512(BytesView data) {
  Sha3_512 h;
  h.absorb(data);
  Bytes out(Sha3_512::kSize);
  h.squeeze(out);
  return out;
}

Bytes shake128(BytesView data, std::size_t length) {
  Shake128 x;
  x.absorb(data);
  Bytes out(length);
  x.squeeze(out);
  return out;
}

Bytes shake256(BytesView data, std::size_t length) {
  Shake256 x;
  x.absorb(data);
  Bytes out(length);
  x.squeeze(out);
  return out;
}

}  // namespace lumafen
