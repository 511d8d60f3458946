#pragma once
// EMSA-PSS encoding and its check, with MGF1; the hash, MGF1 hash and salt
// length are fixed to what the blind signatures use: SHA-384 and 48 bytes.
#include <cstddef>
#include <optional>

#include "common/bytes.h"

namespace lumafen::rsa_pss {

inline constexpr std::size_t kHashSize = 48;
inline constexpr std::size_t kSaltSize = 48;

// emLen = ceil(em_bits / 8); nothing when emLen < hLen + sLen + 2 or the salt
// is not 48 bytes.
std::optional<Bytes> encode(BytesView message, std::size_t em_bits, BytesView salt);

// The verification operation: whether em is a consistent encoding of message.
bool verify(BytesView message, BytesView em, std::size_t em_bits);

// MGF1 with SHA-384.
Bytes mgf1(BytesView seed, std::size_t length);

}  // namespace lumafen::rsa_pss
