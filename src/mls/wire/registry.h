#pragma once
// Code points of the open registries. Each is a 16-bit value on the wire; an
// enum with a fixed underlying type holds values it does not name as well.
#include <cstdint>

namespace lumafen::mls {

enum class ProtocolVersion : std::uint16_t {
  reserved = 0,
  mls10 = 1,
};

// The cipher suite is a plain 16-bit value (0x0001, 0x0003, 0x004D, ...).
using CipherSuiteId = std::uint16_t;

enum class ExtensionType : std::uint16_t {
  application_id = 1,
  ratchet_tree = 2,
  required_capabilities = 3,
  external_pub = 4,
  external_senders = 5,
};

enum class ProposalType : std::uint16_t {
  add = 1,
  update = 2,
  remove = 3,
  psk = 4,
  reinit = 5,
  external_init = 6,
  group_context_extensions = 7,
};

enum class CredentialType : std::uint16_t {
  basic = 1,
  x509 = 2,
};

enum class WireFormat : std::uint16_t {
  mls_public_message = 1,
  mls_private_message = 2,
  mls_welcome = 3,
  mls_group_info = 4,
  mls_key_package = 5,
};

}  // namespace lumafen::mls
