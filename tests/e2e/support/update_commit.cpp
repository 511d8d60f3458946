/*
 * Moves a user's conversation to a new epoch from inside a test by calling the library directly
 * instead of the binary. It opens the session, commits an update of the user's own leaf, deposits
 * the serialized commit on the relay under the delivery tag read before the commit, then merges
 * the commit locally and saves the session while holding the directory lock. The `checked`
 * overloads turn a failed Result or Status into a runtime_error that names the step; there is one
 * pair for the program's own errors and one for the mls library's errors.
 */
#include "e2e/support/update_commit.h"

#include <stdexcept>

#include "common/os_error.h"
#include "common/runtime.h"
#include "mls/wire/codec.h"
#include "mls/wire/mls_message.h"
#include "relay/deposit.h"
#include "relay/relay_client.h"
#include "session/conversation/delivery_tag.h"
#include "session/conversation/engine_storage.h"
#include "session/conversation/group_settings.h"
#include "session/conversation/groups.h"
#include "session/store/session.h"

namespace lumafen::test {

namespace {
// Returns the value or throws with the step's name and the error's text. The four overloads differ
// only in where that text comes from: error_display for the program's errors, the message field
// for mls errors.
template <class T>
T checked(Result<T> r, const char* step) {
  if (!r) throw std::runtime_error(std::string(step) + ": " + error_display(r.error()));
  return std::move(*r);
}
void checked(Status s, const char* step) {
  if (!s) throw std::runtime_error(std::string(step) + ": " + error_display(s.error()));
}
template <class T>
T checked(mls::Result<T> r, const char* step) {
  if (!r) throw std::runtime_error(std::string(step) + ": " + r.error().message);
  return std::move(*r);
}
void checked(mls::Status s, const char* step) {
  if (!s) throw std::runtime_error(std::string(step) + ": " + s.error().message);
}
}  // namespace

void deposit_update_commit(const User& user) {
  Runtime runtime(1);  // outlives the relay client
  Session session = checked(open_session(user.dir, user.passphrase.value()), "open_session");
  const RelayClient relay = checked(connect_relay(runtime, user.relay), "connect_relay");
  // The tag is read before the commit and merge move the group on. That is what puts the commit in
  // the queue of the epoch it leaves.
  const DeliveryTag old_tag = checked(delivery_tag(session), "delivery_tag");
  mls::Group group = checked(load_group(session.meta.group_id.value(), *session.provider), "load_group");
  EngineStorage storage(*session.provider);
  const auto ctx = engine_context(storage, *session.provider);
  const auto commit = checked(group.commit_update(ctx, signer_ref(session)), "commit_update");
  const Bytes encoded = checked(mls::serialize(commit.commit), "serialize");
  // The deposit comes before the merge. If it throws, the group is never merged and the session is
  // never saved, so the stored state stays at the old epoch.
  checked(deposit(relay, old_tag, encoded), "deposit");
  checked(group.merge_pending_commit(ctx), "merge_pending_commit");
  auto turn = DirectoryLock::acquire(session.dir, {});
  // acquire's failure is an OS error, not one of the Result kinds above, so it is reported through
  // os_error_text.
  if (!turn) throw std::runtime_error("lock: " + os_error_text(turn.error()));
  checked(save_session(session, *turn), "save_session");
}

}  // namespace lumafen::test
