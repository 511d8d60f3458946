#pragma once
// An invitation whose Welcome may have reached the peer without the run
// learning so, kept inside the sealed state until a deposit of it is
// confirmed. Repeating that same Welcome, rather than starting another
// group, keeps both sides in one conversation whichever copy the peer joins.
// A session keeps one: an invite of another peer replaces it, and the peer
// it named is then invited afresh, into a group whose Welcome is newer than
// any copy of the old one and so the one its accept joins.
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"
#include "session/store/provider.h"

namespace lumafen {

// Not of the engine's key form, so no record of the engine's can take it.
inline constexpr std::string_view INVITATION_ENTRY = "lumafen unconfirmed invitation";

struct UnconfirmedInvitation {
  Bytes group_id;
  std::string peer;  // the account text as typed for invite
  Bytes welcome;     // the MLSMessage exactly as deposited
};

void record_invitation(MlsProvider& provider, const UnconfirmedInvitation& invitation);
void clear_invitation(MlsProvider& provider);

// None when no invitation waits for its confirmation. Crypto "state is
// corrupt" for a record that cannot be read.
Result<std::optional<UnconfirmedInvitation>> recorded_invitation(const MlsProvider& provider);

}  // namespace lumafen
