#include "session/conversation/invite.h"

#include <array>
#include <optional>
#include <string>

#include "mls/group/key_packages.h"
#include "relay/deposit.h"
#include "relay/key_packages.h"
#include "session/conversation/engine_storage.h"
#include "session/conversation/group_settings.h"
#include "session/conversation/groups.h"
#include "session/store/unconfirmed_invitation.h"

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

namespace {

// The Welcome of the current conversation that still waits for a confirmed
// deposit to `peer`, read in a turn of its own.
Result<std::optional<UnconfirmedInvitation>> waiting_invitation(Session& session, std::string_view peer) {
  auto turn = lock_session(session);
  if (!turn) return fail(turn.error());
  auto recorded = recorded_invitation(*session.provider);
  if (!recorded) return fail(recorded.error());
  if (!*recorded || (*recorded)->peer != peer || session.meta.group_id != (*recorded)->group_id)
    return std::optional<UnconfirmedInvitation>{};
  return recorded;
}

// A new conversation with `peer` made current, its Welcome kept as
// unconfirmed and saved before anything is deposited: from here on the
// session holds the group that the peer may join.
Result<UnconfirmedInvitation> start_conversation(Session& session, const RelayClient& relay, std::string_view peer,
                                                 const Clock& clock) {
  auto claimed = claim_key_package(relay, peer);
  if (!claimed) return fail(claimed.error());
  auto turn = lock_session(session);
  if (!turn) return fail(turn.error());
  auto group = create_group(session, clock);
  if (!group) return fail(group.error());
  auto added = add_member(*group, session, *claimed, as_bytes(peer), *session.provider, clock);
  if (!added) return fail(added.error());
  // Only the Welcome travels: the peer joins at the epoch the merge made, so
  // the commit has nobody to go to.
  UnconfirmedInvitation invitation{group->group_id(), std::string(peer), std::move(added->welcome)};
  session.meta.group_id = invitation.group_id;
  record_invitation(*session.provider, invitation);
  if (auto saved = save_session(session, *turn); !saved) return fail(saved.error());
  return invitation;
}

// Once a deposit is confirmed, a later invite of the peer starts afresh. An
// invitation another run has replaced meanwhile is not this one to clear.
Status confirm_invitation(Session& session, const Bytes& group_id) {
  auto turn = lock_session(session);
  if (!turn) return fail(turn.error());
  auto recorded = recorded_invitation(*session.provider);
  if (!recorded) return fail(recorded.error());
  if (!*recorded || (*recorded)->group_id != group_id || session.meta.group_id != group_id) return {};
  clear_invitation(*session.provider);
  return save_session(session, *turn);
}

}  // namespace

// No lock is held across the claim or the deposit. An invite repeated after
// a failure repeats the Welcome the peer may already hold, so both sides end
// up in one group whichever copy the peer joins.
Status invite_peer(Session& session, const RelayClient& relay, std::string_view peer, const Clock& clock) {
  auto waiting = waiting_invitation(session, peer);
  if (!waiting) return fail(waiting.error());
  Result<UnconfirmedInvitation> invitation =
      *waiting ? std::move(**waiting) : start_conversation(session, relay, peer, clock);
  if (!invitation) return fail(invitation.error());
  if (auto sent = deposit(relay, as_bytes(peer), invitation->welcome); !sent) return sent;
  return confirm_invitation(session, invitation->group_id);
}

}  // namespace lumafen
