#pragma once
// The engine's records in the storage and their keys. Each key is a prefix
// naming the kind of record followed by the id with a 32-bit length, so no
// key equals or begins another for ids of any length (0 included), and none
// begins the session's "SignatureKeyPair" entry.
//
// Records are the engine's own versioned binary form, written through the
// shared Writer and read through the bounded Reader; secret fields are read
// straight into SecretBytes, so no secret passes through a JSON library's
// strings. The record bytes are written in one pass into a buffer of the
// final size, leaving no copies behind in freed memory.
#include "common/bytes.h"
#include "common/secret.h"
#include "mls/group/group_state.h"
#include "mls/group/storage.h"
#include "mls/result.h"
#include "mls/wire/key_package.h"

namespace lumafen::mls {

inline constexpr std::uint16_t RECORD_VERSION = 1;

Bytes group_record_key(BytesView group_id);
// Whether a group record is stored under the id.
bool group_stored(const Storage& storage, BytesView group_id);
Bytes key_package_record_key(BytesView key_package_ref);

// What a stored key package keeps until a Welcome consumes it.
struct KeyPackageEntry {
  KeyPackage key_package;
  SecretBytes init_private_key;
  SecretBytes encryption_private_key;
};

Result<Bytes> encode_group_record(const GroupState& state);
// Errc::unknown_value for another record version.
Result<GroupState> decode_group_record(BytesView record);

// Encodes the state and writes it under its group id, replacing the record
// there. Nothing is written when the encoding fails.
Status store_group_state(Storage& storage, const GroupState& state);

Result<Bytes> encode_key_package_record(const KeyPackageEntry& entry);
Result<KeyPackageEntry> decode_key_package_record(BytesView record);

}  // namespace lumafen::mls
