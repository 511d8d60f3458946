#pragma once
// What the caller decides for a group: the join settings that are stored with
// the group and govern every later use of it, and the parameters of every leaf
// the caller makes for its own identity.
#include <cstdint>

#include "common/bytes.h"
#include "mls/secrets/secret_tree.h"
#include "mls/wire/capabilities.h"
#include "mls/wire/credential.h"
#include "mls/wire/extension.h"
#include "mls/wire/lifetime.h"
#include "mls/wire/registry.h"

namespace lumafen::mls {

// How the group frames its own handshake messages.
enum class OutgoingWireFormat : std::uint8_t { plaintext = 1, ciphertext = 2 };
// Which handshake messages it accepts (application messages are always
// ciphertext).
enum class IncomingWireFormat : std::uint8_t { plaintext_only = 1, ciphertext_only = 2, mixed = 3 };

struct JoinSettings {
  // PrivateMessage ciphertexts are padded to a multiple of this.
  std::uint32_t padding_size = 0;
  std::uint32_t max_past_epochs = 0;
  std::uint32_t number_of_resumption_psks = 0;
  SenderRatchetLimits sender_ratchet;
  OutgoingWireFormat outgoing = OutgoingWireFormat::ciphertext;
  IncomingWireFormat incoming = IncomingWireFormat::ciphertext_only;
  bool use_ratchet_tree_extension = true;
  bool operator==(const JoinSettings&) const = default;
};

struct GroupSettings {
  CipherSuiteId cipher_suite = 0;
  JoinSettings join;
  ExtensionList group_context_extensions;
};

// Every leaf the caller makes for itself: a key package's leaf or a group
// creator's leaf. The encryption key is always fresh.
struct LeafParameters {
  Credential credential;
  Bytes signature_key;  // the public key the leaf carries
  Capabilities capabilities;
  Lifetime lifetime;
  ExtensionList extensions;
};

// The identity's signing key as the caller holds it; the engine only borrows it.
struct SignerRef {
  BytesView private_key;  // the 32-byte Ed25519 seed
  BytesView public_key;
  std::uint16_t signature_scheme = 0;
};

inline constexpr std::uint16_t SIGNATURE_SCHEME_ED25519 = 0x0807;

}  // namespace lumafen::mls
