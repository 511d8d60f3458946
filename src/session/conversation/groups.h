#pragma once
// Creating a conversation's group and loading a stored one. A group object
// lives inside one operation; its records live in the provider's storage and
// none is ever deleted.
#include "common/bytes.h"
#include "common/clock.h"
#include "common/error.h"
#include "mls/group/group.h"
#include "session/store/provider.h"
#include "session/store/session.h"

namespace lumafen {

inline constexpr std::size_t GROUP_ID_LEN = 16;

// A one-member group at epoch 0 under a fresh random id, its records
// written. Group "create failed" for every failure, a clock before 1970
// included.
Result<mls::Group> create_group(Session& session, const Clock& clock = system_clock());

// Group "load failed" when the records cannot be read, Group "no such group
// in storage" when there are none. An inactive group is returned as well.
Result<mls::Group> load_group(BytesView group_id, const MlsProvider& provider);

}  // namespace lumafen
