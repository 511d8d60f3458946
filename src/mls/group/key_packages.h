#pragma once
// The own key packages: built, stored under their reference with both private
// keys until a Welcome consumes them, and encoded; and a peer's key package,
// decoded and validated before it is added to a group.
#include <cstdint>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/random.h"
#include "mls/group/settings.h"
#include "mls/group/storage.h"
#include "mls/result.h"
#include "mls/wire/key_package.h"

namespace lumafen::mls {

struct BuiltKeyPackage {
  KeyPackage key_package;
  SecretBytes init_private_key;
  SecretBytes encryption_private_key;
};

// Two fresh key pairs of the suite's KEM, the leaf signed with "LeafNodeTBS"
// and the package with "KeyPackageTBS". The signer's scheme must be Ed25519.
Result<BuiltKeyPackage> build_key_package(CipherSuiteId suite, const LeafParameters& leaf, const SignerRef& signer,
                                          RandomSource& rng);

// Computes the reference and writes the stored entry (the key package and
// both private keys) under it; returns the reference. Nothing but a join
// removes the entry.
Result<Bytes> store_key_package(Storage& storage, const BuiltKeyPackage& built);

// The bare KeyPackage encoding, not wrapped in an MLSMessage.
Result<Bytes> encode_key_package(const KeyPackage& key_package);

// One KeyPackage taking every byte (Errc::left_over for bytes left over).
Result<KeyPackage> decode_key_package(BytesView bytes);

// Version 1, the group's suite, both signatures, leaf source key_package, a
// lifetime containing `now`, init key different from the encryption key,
// extensions supported by the leaf's capabilities, and a basic credential
// whose identity is exactly `expected_identity`.
Status validate_key_package(const KeyPackage& key_package, CipherSuiteId group_suite, BytesView expected_identity,
                            std::uint64_t now);

}  // namespace lumafen::mls
