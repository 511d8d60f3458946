#include "session/conversation/invite.h"

#include <array>
#include <optional>
#include <string>

#include "mls/group/key_packages.h"
#include "relay/bucket.h"
#include "relay/deposit.h"
#include "relay/key_packages.h"
#include "relay/token.h"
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

Result<std::optional<UnconfirmedInvitation>> stored_invitation(Session& session, std::string_view peer) {
  auto turn = lock_session(session);
  if (!turn) return fail(turn.error());
  return recorded_invitation(*session.provider, peer);
}

// An invitation with its Welcome padded for the peer's queue.
struct PaddedInvitation {
  UnconfirmedInvitation invitation;
  Bytes bucket;
};

Result<PaddedInvitation> padded(UnconfirmedInvitation invitation) {
  auto bucket = pad_bucket(invitation.welcome);
  if (!bucket) return fail(bucket.error());
  return PaddedInvitation{std::move(invitation), std::move(*bucket)};
}

// A new group with `peer`, stored with its Welcome as the unconfirmed
// invitation but not made current, and saved before anything is deposited:
// from here on the session holds the group that the peer may join. An
// invitation of `peer` that another run stored since the first look is the
// one to deposit instead, and the claimed key package goes unused.
Result<PaddedInvitation> prepare_invitation(Session& session, BytesView claimed, std::string_view peer,
                                            const Clock& clock) {
  auto turn = lock_session(session);
  if (!turn) return fail(turn.error());
  auto stored = recorded_invitation(*session.provider, peer);
  if (!stored) return fail(stored.error());
  if (*stored) return padded(std::move(**stored));

  auto group = create_group(session, clock);
  if (!group) return fail(group.error());
  auto added = add_member(*group, session, claimed, as_bytes(peer), *session.provider, clock);
  if (!added) return fail(added.error());
  // Only the Welcome travels: the peer joins at the epoch the merge made, so
  // the commit has nobody to go to. Padded before it is stored: a Welcome
  // that no bucket holds could never be deposited, and stored it would stand
  // in for every later invite of the peer.
  auto ready = padded({group->group_id(), std::string(peer), std::move(added->welcome)});
  if (!ready) return fail(ready.error());
  if (auto recorded = record_invitation(*session.provider, ready->invitation); !recorded)
    return fail(recorded.error());
  if (auto saved = save_session(session, *turn); !saved) return fail(saved.error());
  return ready;
}

// Whether `invitation` is still the one stored for its peer. One that is not
// was confirmed by another run, which made it current then; unless the
// session holds no such group at all: a directory put back from before the
// invitation was made.
Result<bool> still_stored(const Session& session, const UnconfirmedInvitation& invitation) {
  auto stored = recorded_invitation(*session.provider, invitation.peer);
  if (!stored) return fail(stored.error());
  if (*stored && (*stored)->group_id == invitation.group_id) return true;
  if (!load_group(invitation.group_id, *session.provider))
    return fail(Error::state("session directory was replaced during this run"));
  return false;
}

Result<bool> still_waiting(Session& session, const UnconfirmedInvitation& invitation) {
  auto turn = lock_session(session);
  if (!turn) return fail(turn.error());
  return still_stored(session, invitation);
}

// A confirmed deposit makes the invitation's group the conversation, and a
// later invite of the peer starts afresh; what the user did since another
// run confirmed it stays. Once the state file holds the new conversation the
// invite has happened, even when the save goes on to fail.
Result<Invited> confirm_invitation(Session& session, const UnconfirmedInvitation& invitation) {
  auto turn = lock_session(session);
  if (!turn) return fail(turn.error());
  auto stored = still_stored(session, invitation);
  if (!stored) return fail(stored.error());
  if (!*stored) return Invited{};
  if (auto cleared = clear_invitation(*session.provider, invitation.peer, invitation.group_id); !cleared)
    return fail(cleared.error());
  session.meta.group_id = invitation.group_id;
  auto saved = save_session_outcome(session, *turn);
  if (saved.status) return Invited{};
  if (!saved.state_replaced) return fail(saved.status.error());
  return Invited{std::move(saved.status.error())};
}

}  // namespace

// No lock is held across a relay request, and until the deposit is confirmed
// the session keeps the conversation the user had. An invite repeated after
// a failure repeats the Welcome the peer may already hold, so both sides end
// up in one group whichever copy the peer joins.
Result<Invited> invite_peer(Session& session, const RelayClient& relay, std::string_view peer, const Clock& clock) {
  auto stored = stored_invitation(session, peer);
  if (!stored) return fail(stored.error());
  std::optional<Bytes> claimed;
  if (!*stored) {
    auto claim = claim_key_package(relay, peer);
    if (!claim) return fail(claim.error());
    claimed = std::move(*claim);
  }
  // Before anything is saved, so that a refused issuance leaves the session
  // as it was; a token is not bound to what it is spent on.
  auto token = issue_token(relay);
  if (!token) return fail(token.error());
  Result<PaddedInvitation> ready =
      claimed ? prepare_invitation(session, *claimed, peer, clock) : padded(std::move(**stored));
  if (!ready) return fail(ready.error());
  if (!claimed) {
    // Another run may have confirmed it while this one waited; a copy
    // deposited after that run's next invitation of the peer would be the
    // newest Welcome, and the one the peer joins.
    auto waiting = still_waiting(session, ready->invitation);
    if (!waiting) return fail(waiting.error());
    if (!*waiting) return Invited{};
  }
  if (auto sent = deposit_bucket(relay, as_bytes(peer), std::move(ready->bucket), std::move(*token)); !sent)
    return fail(sent.error());
  return confirm_invitation(session, ready->invitation);
}

}  // namespace lumafen
