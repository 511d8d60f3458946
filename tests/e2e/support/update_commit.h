#pragma once
// What a peer's client does to move the conversation to a new epoch, done
// through the library on one user's session directory.
#include "e2e/support/users.h"

namespace lumafen::test {

// Opens `user`'s session, commits an update of the own leaf, deposits the
// commit in the queue of the epoch it leaves, merges it and saves. Throws
// when any step fails.
void deposit_update_commit(const User& user);

}  // namespace lumafen::test
