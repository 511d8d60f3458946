#pragma once
// The one set of group settings of every conversation, and the parameters of
// every leaf the session makes for its own identity.
#include <cstdint>
#include <expected>

#include "common/clock.h"
#include "mls/group/settings.h"
#include "session/store/session.h"

namespace lumafen {

inline constexpr mls::CipherSuiteId CONVERSATION_SUITE = 0x004D;

// Stored with the group; a join from a Welcome uses the same values.
inline constexpr mls::JoinSettings JOIN_SETTINGS{
    .padding_size = 4096,
    .max_past_epochs = 0,
    .number_of_resumption_psks = 0,
    .sender_ratchet = {.out_of_order_tolerance = 5, .maximum_forward_distance = 1000},
    .outgoing = mls::OutgoingWireFormat::ciphertext,
    .incoming = mls::IncomingWireFormat::ciphertext_only,
    .use_ratchet_tree_extension = true,
};

// No group-context extensions.
inline const mls::GroupSettings GROUP_SETTINGS{CONVERSATION_SUITE, JOIN_SETTINGS, {}};

// Advertised only: nothing looks a suite up from a capabilities list, so
// 0x0002 needs no implementation.
inline const mls::Capabilities LEAF_CAPABILITIES{
    .versions = {mls::ProtocolVersion::mls10},
    .cipher_suites = {0x0001, 0x0002, 0x0003, 0x004D},
    .extensions = {},
    .proposals = {},
    .credentials = {mls::CredentialType::basic},
};

inline constexpr std::uint64_t LEAF_LIFETIME_MARGIN = 3600;
inline constexpr std::uint64_t LEAF_LIFETIME = 7257600;

// From now - LEAF_LIFETIME_MARGIN to now + LEAF_LIFETIME. A clock before
// 1970, or one so near either end of the range that a bound cannot be
// formed, gives no lifetime.
std::expected<mls::Lifetime, ClockBeforeEpoch> leaf_lifetime(const Clock& clock);

// The session's basic credential and signature key, LEAF_CAPABILITIES, the
// lifetime, no extensions.
mls::LeafParameters leaf_parameters(const Session& session, const mls::Lifetime& lifetime);

// The session's signer as the engine borrows it.
mls::SignerRef signer_ref(const Session& session);

}  // namespace lumafen
