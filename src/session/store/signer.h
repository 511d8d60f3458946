#pragma once
// The identity's Ed25519 key pair and its one entry in the storage map, found
// again from the public key that "session.json" carries.
#include <cstdint>

#include "common/bytes.h"
#include "common/error.h"
#include "common/secret.h"
#include "session/store/provider.h"

namespace lumafen {

inline constexpr std::uint16_t ED25519 = 0x0807;

// The fields are `private` and `public`, which C++ reserves.
struct Signer {
  SecretBytes private_key;  // the 32-byte seed
  Bytes public_key;
  std::uint16_t signature_scheme = ED25519;
};

// A fresh seed from the operating system (never the provider's generator).
Signer new_signer();

// Public key, a fixed 22-byte label, the scheme big-endian.
Bytes signer_storage_id(BytesView public_key, std::uint16_t scheme);
// "SignatureKeyPair", {"value":[<storage id bytes>]}, record version 00 01.
Bytes signer_entry_key(BytesView public_key, std::uint16_t scheme);
// {"private":[...],"public":[...],"signature_scheme":"ED25519"}; secret.
Bytes signer_entry_value(const Signer& signer);

void store_signer(MlsProvider& provider, const Signer& signer);

// Identity "no signature key for that public key" when there is no entry or
// it is null; Crypto "state is corrupt" when the entry cannot be read.
Result<Signer> find_signer(const MlsProvider& provider, BytesView public_key);

}  // namespace lumafen
