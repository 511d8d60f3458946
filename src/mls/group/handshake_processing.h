#pragma once
// What a member does with a proposal or a commit of another member once the
// message has been unprotected and its signature checked: a proposal is handed
// back with its reference, to be stored; a commit is validated against the
// current state and staged as the epoch it leads to.
#include "crypto/cipher_suite.h"
#include "mls/group/group.h"
#include "mls/group/group_state.h"
#include "mls/result.h"
#include "mls/wire/authenticated_content.h"

namespace lumafen::mls {

// `content` carries a proposal or a commit; `state` is the group as it was
// before the message. Nothing is changed here.
Result<ProcessedMessage> process_handshake(const CipherSuite& suite, const GroupState& state,
                                           const AuthenticatedContent& content);

}  // namespace lumafen::mls
