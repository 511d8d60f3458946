#pragma once
// The 32-byte key that seals the state file, derived from the passphrase with
// Argon2id (version 0x13, no secret, no associated data).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"
#include "common/secret.h"

namespace lumafen {

struct KdfParams {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  bool operator==(const KdfParams&) const = default;
};

inline constexpr KdfParams DEFAULT_KDF{262144, 4, 2};

// Parameters read from a state file's header are used before its seal is
// checked, so a forged header must not be able to demand more than this.
inline constexpr std::uint32_t KDF_MAX_MEMORY_KIB = 4u * 1024 * 1024;  // 4 GiB
inline constexpr std::uint32_t KDF_MAX_PASSES = 64;

inline constexpr std::size_t STORE_KEY_LEN = 32;
inline constexpr std::size_t STORE_SALT_LEN = 32;

// True when Argon2id accepts the parameters and they stay within the bounds above.
bool kdf_params_acceptable(const KdfParams& kdf);

// Crypto "argon2 parameters rejected" (checked before any memory is taken) or
// Crypto "key derivation failed" (the hash refused its inputs, or its working
// memory could not be obtained).
Result<SecretBytes> derive_store_key(std::string_view passphrase, BytesView salt,
                                     const KdfParams& kdf);

}  // namespace lumafen
