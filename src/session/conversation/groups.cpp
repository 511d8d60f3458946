/*
 * Creates and loads conversation groups in the provider's storage through the engine. Creation
 * writes records through a writable storage, and loading reads through a read-only one.
 */
#include "session/conversation/groups.h"

#include "session/conversation/engine_storage.h"
#include "session/conversation/group_settings.h"

namespace lumafen {

Result<mls::Group> create_group(Session& session, const Clock& clock) {
  const Error failed = Error::group("create failed");
  auto lifetime = leaf_lifetime(clock);
  if (!lifetime) return fail(failed);

  Bytes group_id(GROUP_ID_LEN);
  session.provider->rng().fill(group_id);
  EngineStorage storage(*session.provider);
  auto existing = mls::Group::load(storage, group_id);
  // A storage that cannot be read, or a random id that already names a stored group, fails instead
  // of overwriting that group's records.
  if (!existing || existing->has_value()) return fail(failed);

  auto group = mls::Group::create(engine_context(storage, *session.provider), group_id, GROUP_SETTINGS,
                                  leaf_parameters(session, *lifetime), signer_ref(session));
  if (!group) return fail(failed);
  return std::move(*group);
}

Result<mls::Group> load_group(BytesView group_id, const MlsProvider& provider) {
  // Read-only storage, through which any engine write would abort.
  auto loaded = mls::Group::load(EngineStorage::reading(provider), group_id);
  if (!loaded) return fail(Error::group("load failed"));
  if (!loaded->has_value()) return fail(Error::group("no such group in storage"));
  return std::move(**loaded);
}

}  // namespace lumafen
