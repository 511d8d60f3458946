#include "session/conversation/collect.h"

#include <variant>

#include "common/secret.h"
#include "common/utf8.h"
#include "mls/wire/mls_message.h"
#include "relay/queue_fetch.h"
#include "session/conversation/delivery_tag.h"
#include "session/conversation/engine_storage.h"
#include "session/conversation/groups.h"

namespace lumafen {

namespace {

bool is_group_message(const mls::MlsMessage& message) {
  return std::holds_alternative<mls::PublicMessage>(message.body) ||
         std::holds_alternative<mls::PrivateMessage>(message.body);
}

// Hands one payload to the group; a payload that fails anywhere leaves no
// trace. Later payloads see the changes an accepted one made.
void handle_payload(mls::Group& group, MlsProvider& provider, BytesView payload, std::vector<std::string>& texts) {
  auto message = mls::deserialize<mls::MlsMessage>(payload);
  if (!message || !is_group_message(*message)) return;
  EngineStorage storage(provider);
  auto processed = group.process_message(engine_context(storage, provider), *message);
  if (!processed) return;
  // A failed store or merge skips the payload like any other failure.
  std::visit(
      [&](auto& content) {
        using T = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<T, mls::ReceivedApplication>) {
          // The decrypted bytes wipe themselves with `processed`.
          texts.push_back(utf8_lossy(content.data.view()));
        } else if constexpr (std::is_same_v<T, mls::ReceivedProposal>) {
          (void)group.store_pending_proposal(engine_context(storage, provider), content);
        } else {
          (void)group.merge_staged_commit(engine_context(storage, provider), std::move(content));
        }
      },
      *processed);
}

}  // namespace

Result<Collected> collect_messages(Session& session, const RelayClient& relay,
                                   const std::function<void()>& before_save) {
  // The conversation as it stands on disk now: another run may have joined
  // one or merged a commit since this run last looked. What is fetched for
  // it is handled against it, even when another run has moved the session
  // to another conversation meanwhile.
  DeliveryTag tag;
  Bytes group_id;
  {
    auto turn = lock_session(session);
    if (!turn) return fail(turn.error());
    auto derived = delivery_tag(session);
    if (!derived) return fail(derived.error());
    tag = *derived;
    group_id = *session.meta.group_id;
  }
  auto payloads = fetch_queue(relay, tag);
  if (!payloads) return fail(payloads.error());

  // Read afresh after the fetch: what another run received meanwhile is
  // already used up and skipped here, so each text is shown once. A save
  // that fails before the state file is replaced leaves the payloads unused
  // on disk for the next collect; one that fails after it has used them up.
  auto turn = lock_session(session);
  if (!turn) return fail(turn.error());
  auto group = load_group(group_id, *session.provider);
  if (!group) return fail(group.error());
  std::vector<std::string> texts;
  for (const Bytes& payload : *payloads) handle_payload(*group, *session.provider, payload, texts);
  if (before_save) before_save();
  auto saved = save_session_outcome(session, *turn);
  if (!saved.status && !saved.state_replaced) {
    // Still waiting on the relay for the next collect, so dropped here; they
    // are decrypted plaintext all the same.
    for (std::string& text : texts) secure_wipe(text.data(), text.size());
    return fail(saved.status.error());
  }
  Collected collected{std::move(texts), std::nullopt};
  if (!saved.status) collected.save_failure = std::move(saved.status.error());
  return collected;
}

}  // namespace lumafen
