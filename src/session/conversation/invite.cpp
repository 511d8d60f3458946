#include "session/conversation/invite.h"

#include <array>

#include "mls/group/key_packages.h"
#include "relay/deposit.h"
#include "relay/key_packages.h"
#include "session/conversation/engine_storage.h"
#include "session/conversation/group_settings.h"
#include "session/conversation/groups.h"

namespace lumafen {

Result<MemberAdded> add_member(mls::Group& group, const Session& session, BytesView key_package,
                               BytesView expected_identity, MlsProvider& provider, const Clock& clock) {
  auto decoded = mls::decode_key_package(key_package);
  if (!decoded) return fail(Error::group("malformed key package"));
  // The identity check keeps a relay from handing over somebody else's key
  // package under the peer's name.
  const auto now = clock.now_seconds();
  if (!now || !mls::validate_key_package(*decoded, group.context().cipher_suite, expected_identity, *now))
    return fail(Error::group("invalid key package"));

  EngineStorage storage(provider);
  const std::array<mls::KeyPackage, 1> added{std::move(*decoded)};
  auto out = group.add_members(engine_context(storage, provider), added, signer_ref(session));
  if (!out) return fail(Error::group("add_members failed"));
  // Both encodings come before the merge: a failed one leaves the commit pending.
  auto commit = mls::serialize(out->commit);
  if (!commit) return fail(Error::group("commit serialisation failed"));
  auto welcome = mls::serialize(out->welcome);
  if (!welcome) return fail(Error::group("welcome serialisation failed"));
  if (!group.merge_pending_commit(engine_context(storage, provider)))
    return fail(Error::group("merge_pending_commit failed"));
  return MemberAdded{std::move(*commit), std::move(*welcome)};
}

Status invite_peer(Session& session, const RelayClient& relay, std::string_view peer, const Clock& clock) {
  auto claimed = claim_key_package(relay, peer);
  if (!claimed) return fail(claimed.error());
  // The lock stays across the Welcome's deposit: the group is saved only
  // once the peer can join it, so no other run may save in between.
  auto turn = lock_session(session);
  if (!turn) return fail(turn.error());
  auto group = create_group(session, clock);
  if (!group) return fail(group.error());
  auto added = add_member(*group, session, *claimed, as_bytes(peer), *session.provider, clock);
  if (!added) return fail(added.error());
  // Only the Welcome travels: the peer joins at the epoch the merge made, so
  // the commit has nobody to go to.
  if (auto sent = deposit(relay, as_bytes(peer), added->welcome); !sent) return sent;
  session.meta.group_id = group->group_id();
  return save_session(session, *turn);
}

}  // namespace lumafen
