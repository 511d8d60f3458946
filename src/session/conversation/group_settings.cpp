/*
 * Builds the leaf lifetime from the clock, and the leaf parameters and signer from the session,
 * for group creation and key-package building.
 */
#include "session/conversation/group_settings.h"

#include <limits>

namespace lumafen {

std::expected<mls::Lifetime, ClockBeforeEpoch> leaf_lifetime(const Clock& clock) {
  auto now = clock.now_seconds();
  if (!now) return std::unexpected(now.error());
  // Both bounds are checked before the subtraction and addition so neither wraps; for example, now
  // = 1000 is below the 3600 margin and gives no lifetime.
  if (*now < LEAF_LIFETIME_MARGIN || *now > std::numeric_limits<std::uint64_t>::max() - LEAF_LIFETIME)
    return std::unexpected(ClockBeforeEpoch{});
  return mls::Lifetime{*now - LEAF_LIFETIME_MARGIN, *now + LEAF_LIFETIME};
}

mls::LeafParameters leaf_parameters(const Session& session, const mls::Lifetime& lifetime) {
  return mls::LeafParameters{
      .credential = mls::Credential::basic(session.credential.identity),
      .signature_key = session.signature_key,
      .capabilities = LEAF_CAPABILITIES,
      .lifetime = lifetime,
      .extensions = {},
  };
}

mls::SignerRef signer_ref(const Session& session) {
  return mls::SignerRef{session.signer.private_key.view(), session.signer.public_key,
                        session.signer.signature_scheme};
}

}  // namespace lumafen
