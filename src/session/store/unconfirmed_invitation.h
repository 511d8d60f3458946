#pragma once
// Invitations whose Welcome may have reached the peer without the run
// learning so, kept inside the sealed state until a deposit of it is
// confirmed. Repeating that same Welcome, rather than starting another
// group, keeps both sides in one conversation whichever copy the peer joins.
// A session keeps one for each peer, so that inviting somebody else
// meanwhile loses nothing of it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Takes the place of the invitation of the same peer, if there is one.
// Crypto "state is corrupt" when the stored invitations cannot be read.
Status record_invitation(MlsProvider& provider, const UnconfirmedInvitation& invitation);
// Removes the invitation of `peer` into `group_id` alone: one that another
// run put in its place stays.
Status clear_invitation(MlsProvider& provider, std::string_view peer, BytesView group_id);

// The invitation of `peer`, or none. Crypto "state is corrupt" when the
// stored invitations cannot be read.
Result<std::optional<UnconfirmedInvitation>> recorded_invitation(const MlsProvider& provider,
                                                                 std::string_view peer);
// All of them, in the order they were first recorded.
Result<std::vector<UnconfirmedInvitation>> recorded_invitations(const MlsProvider& provider);

}  // namespace lumafen
