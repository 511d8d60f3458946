#include "session/conversation/send.h"

#include "relay/bucket.h"
#include "relay/deposit.h"
#include "relay/token.h"
#include "session/conversation/delivery_tag.h"
#include "session/conversation/engine_storage.h"
#include "session/conversation/group_settings.h"
#include "session/conversation/groups.h"

namespace lumafen {

namespace {

// A message of the current conversation, padded for its queue.
struct OutgoingMessage {
  DeliveryTag tag;
  Bytes bucket;
};

// Builds at the next generation of the state the session holds now; the
// ratchet's move stays in memory until a save.
Result<OutgoingMessage> build_outgoing(Session& session, std::string_view text) {
  if (!session.meta.group_id) return fail(Error::state("no conversation yet"));
  auto group = load_group(*session.meta.group_id, *session.provider);
  if (!group) return fail(group.error());
  // Loads the group once more; nothing changed it since, so the tag is
  // that of the epoch the message is built in.
  auto tag = delivery_tag(session);
  if (!tag) return fail(tag.error());
  auto built = create_application_message(*group, session, as_bytes(text), *session.provider);
  if (!built) return fail(built.error());
  auto bucket = pad_bucket(*built);
  if (!bucket) return fail(bucket.error());
  return OutgoingMessage{*tag, std::move(*bucket)};
}

}  // namespace

Result<Bytes> create_application_message(mls::Group& group, const Session& session, BytesView payload,
                                         MlsProvider& provider) {
  const Error failed = Error::message("create_message failed");
  if (group.status() == mls::GroupStatus::inactive || group.pending_proposal_count() != 0) return fail(failed);
  EngineStorage storage(provider);
  auto message = group.create_application_message(engine_context(storage, provider), payload, signer_ref(session));
  if (!message) return fail(failed);
  auto encoded = mls::serialize(*message);
  if (!encoded) return fail(Error::message("serialisation failed"));
  return std::move(*encoded);
}

Status send_message(Session& session, const RelayClient& relay, std::string_view text) {
  // A generation is spent only once the message may reach the relay. So the
  // first turn builds the message just to learn that it can be sent and
  // keeps nothing; the token comes next, with no lock held; only then is the
  // message built for good and saved, before the relay sees it. A deposit
  // that fails after that save skips one generation, which the receiver
  // tolerates, but a generation is never used twice.
  Bytes conversation;
  {
    auto turn = lock_session(session);
    if (!turn) return fail(turn.error());
    if (auto trial = build_outgoing(session, text); !trial) return fail(trial.error());
    conversation = *session.meta.group_id;
  }
  auto token = issue_token(relay);
  if (!token) return fail(token.error());

  OutgoingMessage message;
  {
    auto turn = lock_session(session);
    if (!turn) return fail(turn.error());
    // Another run may have moved the session to another conversation while
    // the token was on its way; the text was meant for this one.
    if (session.meta.group_id != conversation) return fail(Error::state("conversation changed during this send"));
    auto built = build_outgoing(session, text);
    if (!built) return fail(built.error());
    message = std::move(*built);
    if (auto saved = save_session(session, *turn); !saved) return saved;
  }
  return deposit_bucket(relay, message.tag, std::move(message.bucket), std::move(*token));
}

}  // namespace lumafen
