#pragma once
// "state.lumafen": a 76-byte header (also the associated data), then the
// encoded storage map sealed with XChaCha20-Poly1305 under the store key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"
#include "common/secret.h"
#include "session/store/store_key.h"
#include "session/store/store_map.h"

namespace lumafen {

class MlsProvider;

inline constexpr char STATE_FILE[] = "state.lumafen";

inline constexpr std::array<std::uint8_t, 7> STORE_MAGIC = {'L', 'U', 'M', 'A', 'F', 'E', 'N'};
inline constexpr std::uint8_t STORE_VERSION = 1;
inline constexpr std::size_t STORE_NONCE_LEN = 24;
inline constexpr std::size_t STORE_TAG_LEN = 16;
inline constexpr std::size_t STORE_HEADER_LEN = 76;
inline constexpr std::size_t STORE_MIN_LEN = STORE_HEADER_LEN + STORE_TAG_LEN;

struct StoreHeader {
  std::array<std::uint8_t, 7> magic = STORE_MAGIC;
  std::uint8_t version = STORE_VERSION;
  KdfParams kdf;
  std::array<std::uint8_t, STORE_SALT_LEN> salt{};
  std::array<std::uint8_t, STORE_NONCE_LEN> nonce{};
};

Bytes encode_store_header(const StoreHeader& h);

// What read_store found: the map, the derived key and the header's parameters.
struct StoreContents {
  StorageMap map;
  SecretBytes store_key;
  KdfParams kdf;
  Bytes salt;
};

// Seals `map` under a fresh nonce and makes it the whole content of
// STATE_FILE in the directory open as `dirfd`: Crypto "sealing failed" or
// Crypto "cannot write store". `in_place`, when given, tells whether the new
// file has replaced the old one, which a failure of the directory's flush
// after the rename leaves so.
Status write_store(const StorageMap& map, const SecretBytes& store_key, const KdfParams& kdf,
                   BytesView salt, int dirfd, bool* in_place = nullptr);
// The same for the provider's storage, encoded under its read lock alone.
Status write_store(const MlsProvider& provider, const SecretBytes& store_key,
                   const KdfParams& kdf, BytesView salt, int dirfd, bool* in_place = nullptr);

// The bytes of STATE_FILE in the directory open as `dirfd`, or Crypto
// "cannot read store".
Result<Bytes> read_store_file(int dirfd);
// Reads, checks, derives the key from the header and unseals. Errors, in the
// order they are checked: "cannot read store", "not a Lumafen store",
// "unsupported store version", the store key's errors, "store could not be
// opened", "state is corrupt" (all Crypto).
Result<StoreContents> read_store(int dirfd, std::string_view passphrase);
// The same for the file's bytes, read before.
Result<StoreContents> open_store(BytesView file, std::string_view passphrase);
// Unseals with a key derived before, for a session that reads its file
// again: a header with other parameters or another salt is not the store
// that key opens ("store could not be opened"). No derivation.
Result<StorageMap> open_store(BytesView file, const SecretBytes& store_key, const KdfParams& kdf,
                              BytesView salt);

}  // namespace lumafen
