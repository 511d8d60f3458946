#pragma once
// Modular inversion in constant time for an odd modulus of up to 4096 bits,
// by batches of 62 Bernstein–Yang divsteps. OpenSSL's inversion of a 2048-bit
// number takes about 200 µs either way; this one a fraction of that, which
// matters because every deposit token needs one.
#include <cstddef>
#include <optional>

#include "common/bytes.h"
#include "common/secret.h"

namespace lumafen {

inline constexpr std::size_t kMaxInverseModulusBits = 4096;

// x^-1 mod m. Both are big-endian and of the same length, at most
// kMaxInverseModulusBits / 8 bytes; m must be odd and at least 3, and x below
// m. The running time depends on the length of m only. Nothing when x and m
// share a factor or the inputs break these rules.
std::optional<SecretBytes> mod_inverse_ct(BytesView x, BytesView m);

}  // namespace lumafen
