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

// A new group with `peer`, stored with its Welcome as the unconfirmed
// invitation but not made current, and saved before anything is deposited:
// from here on the session holds the group that the peer may join. An
// invitation of `peer` that another run stored since the first look is the
// one to deposit instead, and the claimed key package goes unused.
Result<UnconfirmedInvitation> prepare_invitation(Session& session, BytesView claimed, std::string_view peer,
                                                 const Clock& clock) {
  auto turn = lock_session(session);
  if (!turn) return fail(turn.error());
  auto stored = recorded_invitation(*session.provider, peer);
  if (!stored) return fail(stored.error());
  if (*stored) return std::move(**stored);

  auto group = create_group(session, clock);
  if (!group) return fail(group.error());
  auto added = add_member(*group, session, claimed, as_bytes(peer), *session.provider, clock);
  if (!added) return fail(added.error());
  // A Welcome that no bucket holds could never be deposited; stored, it
  // would stand in for every later invite of the peer.
  if (auto bucket = pad_bucket(added->welcome); !bucket) return fail(bucket.error());
  // Only the Welcome travels: the peer joins at the epoch the merge made, so
  // the commit has nobody to go to.
  UnconfirmedInvitation invitation{group->group_id(), std::string(peer), std::move(added->welcome)};
  if (auto recorded = record_invitation(*session.provider, invitation); !recorded) return fail(recorded.error());
  if (auto saved = save_session(session, *turn); !saved) return fail(saved.error());
  return invitation;
}

// A confirmed deposit makes the invitation's group the conversation, and a
// later invite of the peer starts afresh. An invitation that is no longer
// stored was confirmed by another run, which made it current then: what the
// user did since stays.
Status confirm_invitation(Session& session, const UnconfirmedInvitation& invitation) {
  auto turn = lock_session(session);
  if (!turn) return fail(turn.error());
  auto stored = recorded_invitation(*session.provider, invitation.peer);
  if (!stored) return fail(stored.error());
  if (!*stored || (*stored)->group_id != invitation.group_id) return {};
  if (auto cleared = clear_invitation(*session.provider, invitation.peer, invitation.group_id); !cleared)
    return cleared;
  session.meta.group_id = invitation.group_id;
  return save_session(session, *turn);
}

}  // namespace

// No lock is held across a relay request, and until the deposit is confirmed
// the session keeps the conversation the user had. An invite repeated after
// a failure repeats the Welcome the peer may already hold, so both sides end
// up in one group whichever copy the peer joins.
Status invite_peer(Session& session, const RelayClient& relay, std::string_view peer, const Clock& clock) {
  auto stored = stored_invitation(session, peer);
  if (!stored) return fail(stored.error());
  std::optional<UnconfirmedInvitation> invitation = std::move(*stored);
  std::optional<Bytes> claimed;
  if (!invitation) {
    auto claim = claim_key_package(relay, peer);
    if (!claim) return fail(claim.error());
    claimed = std::move(*claim);
  }
  // Before anything is saved, so that a refused issuance leaves the session
  // as it was; a token is not bound to what it is spent on.
  auto token = issue_token(relay);
  if (!token) return fail(token.error());
  if (claimed) {
    auto prepared = prepare_invitation(session, *claimed, peer, clock);
    if (!prepared) return fail(prepared.error());
    invitation = std::move(*prepared);
  }
  auto bucket = pad_bucket(invitation->welcome);
  if (!bucket) return fail(bucket.error());
  if (auto sent = deposit_bucket(relay, as_bytes(peer), std::move(*bucket), std::move(*token)); !sent) return sent;
  return confirm_invitation(session, *invitation);
}

}  // namespace lumafen
