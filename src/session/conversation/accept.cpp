#include "session/conversation/accept.h"

#include "mls/wire/mls_message.h"
#include "relay/queue_fetch.h"
#include "session/conversation/engine_storage.h"
#include "session/conversation/group_settings.h"

namespace lumafen {

namespace {

// Staging removes the stored key package that the Welcome names before
// anything else is checked, whether or not the rest succeeds.
Result<mls::StagedWelcome> stage_payload(BytesView payload, MlsProvider& provider) {
  auto message = mls::deserialize<mls::MlsMessage>(payload);
  if (!message) return fail(Error::group("welcome deserialisation failed"));
  const auto* welcome = std::get_if<mls::Welcome>(&message->body);
  if (!welcome) return fail(Error::group("message was not a Welcome"));
  EngineStorage storage(provider);
  auto staged = mls::stage_welcome(engine_context(storage, provider), *welcome, JOIN_SETTINGS);
  if (!staged) return fail(Error::group("staging failed"));
  return std::move(*staged);
}

// Uses up the key package that an older invitation names, if it is still
// stored; the staged group is dropped.
void decline_welcome(BytesView payload, MlsProvider& provider) { (void)stage_payload(payload, provider); }

}  // namespace

Result<mls::Group> join_from_welcome(BytesView payload, MlsProvider& provider) {
  auto staged = stage_payload(payload, provider);
  if (!staged) return fail(staged.error());
  EngineStorage storage(provider);
  auto group = mls::join_group(engine_context(storage, provider), std::move(*staged));
  if (!group) return fail(Error::group("join failed"));
  return std::move(*group);
}

Result<bool> accept_invitation(Session& session, const RelayClient& relay) {
  auto payloads = fetch_queue(relay, as_bytes(session.meta.account));
  if (!payloads) return fail(payloads.error());
  // After the fetch, from the key packages on disk now: a Welcome that
  // another run joined meanwhile finds its key package gone.
  auto turn = lock_session(session);
  if (!turn) return fail(turn.error());
  // The newest invitation is the one the inviter holds: an invite repeated
  // or renewed lands behind the ones it replaces.
  for (std::size_t i = payloads->size(); i-- > 0;) {
    // A payload that does not join is dropped without a word.
    auto group = join_from_welcome((*payloads)[i], *session.provider);
    if (!group) continue;
    // Declined together with the join, so that no later accept can move the
    // session back to an older conversation.
    for (std::size_t older = 0; older < i; ++older) decline_welcome((*payloads)[older], *session.provider);
    session.meta.group_id = group->group_id();
    if (auto saved = save_session(session, *turn); !saved) return fail(saved.error());
    return true;
  }
  return false;
}

}  // namespace lumafen
