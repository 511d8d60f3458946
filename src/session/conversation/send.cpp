#include "session/conversation/send.h"

#include "relay/deposit.h"
#include "session/conversation/delivery_tag.h"
#include "session/conversation/engine_storage.h"
#include "session/conversation/group_settings.h"
#include "session/conversation/groups.h"

namespace lumafen {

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
  // The message's generation is saved before the relay sees the message: a
  // deposit that fails or is cut short afterwards skips one generation,
  // which the receiver tolerates, but a generation is never used twice.
  DeliveryTag tag;
  Bytes message;
  {
    auto turn = lock_session(session);
    if (!turn) return fail(turn.error());
    if (!session.meta.group_id) return fail(Error::state("no conversation yet"));
    auto group = load_group(*session.meta.group_id, *session.provider);
    if (!group) return fail(group.error());
    // Loads the group once more; nothing changed it since, so the tag is
    // that of the epoch the message is built in.
    auto derived = delivery_tag(session);
    if (!derived) return fail(derived.error());
    tag = *derived;
    auto built = create_application_message(*group, session, as_bytes(text), *session.provider);
    if (!built) return fail(built.error());
    message = std::move(*built);
    if (auto saved = save_session(session, *turn); !saved) return saved;
  }
  return deposit(relay, tag, message);
}

}  // namespace lumafen
