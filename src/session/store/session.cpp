#include "session/store/session.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/os_error.h"
#include "session/store/chacha_rng.h"
#include "session/store/conversation_record.h"
#include "session/store/file_io.h"
#include "session/store/state_file.h"

namespace lumafen {

namespace {

bool holds_regular_file(int dirfd, const char* name) {
  struct stat st;
  return ::fstatat(dirfd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// A directory that is not there holds no session: the same text as reading
// "session.json" in it would give.
Error lock_error(int err) {
  if (err == ENOENT || err == ENOTDIR) return Error::state("no session here: " + os_error_text(err));
  return Error::state("cannot lock: " + os_error_text(err));
}

// Both files as one run saw them, read under the directory's lock.
struct SessionFiles {
  SessionMeta meta;
  Bytes state;
};

Result<SessionFiles> read_session_files(const DirectoryLock& turn) {
  auto meta = read_session_meta(turn.fd());
  if (!meta) return fail(meta.error());
  auto state = read_store_file(turn.fd());
  if (!state) return fail(state.error());
  return SessionFiles{std::move(*meta), std::move(*state)};
}

// What both open and a later read take from the files once the storage is
// in the provider: the signer, the credential and the current conversation.
Status adopt_files(Session& s, SessionMeta meta) {
  auto signer = find_signer(*s.provider, meta.public_key);
  if (!signer) return fail(signer.error());
  auto recorded = recorded_conversation(*s.provider);
  if (!recorded) return fail(recorded.error());
  // A save cut between its two writes left "session.json" behind the state
  // file; the next save writes it again.
  if (*recorded) meta.group_id = std::move((*recorded)->group_id);

  s.signer = std::move(*signer);
  s.credential.identity = to_bytes(as_bytes(meta.account));
  s.signature_key = s.signer.public_key;
  s.meta = std::move(meta);
  return {};
}

}  // namespace

Result<Session> create_session(const std::filesystem::path& dir, std::string_view account,
                               std::string_view passphrase, const KdfParams& kdf, LockWaitNotice on_lock_wait) {
  if (auto made = create_dir_all(dir); !made)
    return fail(Error::state("cannot create: " + os_error_text(made.error())));
  Session s;
  s.dir = dir;
  s.on_lock_wait = std::move(on_lock_wait);
  auto lock = DirectoryLock::acquire(dir, s.on_lock_wait);
  if (!lock) return fail(Error::state("cannot lock: " + os_error_text(lock.error())));
  // Saving over an existing session would lose its identity, key packages
  // and conversation. Checked under the lock, so two inits cannot both pass.
  if (holds_regular_file(lock->fd(), SESSION_META_FILE) || holds_regular_file(lock->fd(), STATE_FILE))
    return fail(Error::state("a session already exists here"));

  s.kdf = kdf;
  s.salt = Bytes(STORE_SALT_LEN);
  process_rng().fill(s.salt);
  auto key = derive_store_key(passphrase, s.salt, s.kdf);
  if (!key) return fail(key.error());
  s.store_key = std::move(*key);

  auto provider = new_provider({});
  if (!provider) return fail(provider.error());
  s.provider = std::move(*provider);
  s.signer = new_signer();
  store_signer(*s.provider, s.signer);

  s.credential.identity = to_bytes(as_bytes(account));
  s.signature_key = s.signer.public_key;
  s.meta = SessionMeta{std::string(account), s.signer.public_key, std::nullopt};
  if (auto saved = save_session(s, *lock); !saved) return fail(saved.error());
  return s;
}

Result<Session> open_session(const std::filesystem::path& dir, std::string_view passphrase,
                             LockWaitNotice on_lock_wait) {
  Session s;
  s.dir = dir;
  s.on_lock_wait = std::move(on_lock_wait);
  Result<SessionFiles> files = [&]() -> Result<SessionFiles> {
    auto lock = DirectoryLock::acquire(dir, s.on_lock_wait);
    if (!lock) return fail(lock_error(lock.error()));
    return read_session_files(*lock);
  }();
  if (!files) return fail(files.error());

  auto store = open_store(files->state, passphrase);
  if (!store) return fail(store.error());
  s.store_key = std::move(store->store_key);
  s.kdf = store->kdf;
  s.salt = std::move(store->salt);
  auto provider = new_provider(std::move(store->map));
  if (!provider) return fail(provider.error());
  s.provider = std::move(*provider);
  if (auto adopted = adopt_files(s, std::move(files->meta)); !adopted) return fail(adopted.error());
  return s;
}

Result<DirectoryLock> lock_session(Session& session) {
  auto lock = DirectoryLock::acquire(session.dir, session.on_lock_wait);
  if (!lock) return fail(lock_error(lock.error()));
  auto files = read_session_files(*lock);
  if (!files) return fail(files.error());
  auto map = open_store(files->state, session.store_key, session.kdf, session.salt);
  if (!map) return fail(map.error());
  session.provider->replace_storage(std::move(*map));
  if (auto adopted = adopt_files(session, std::move(files->meta)); !adopted) return fail(adopted.error());
  return std::move(*lock);
}

SaveOutcome save_session_outcome(const Session& session, const DirectoryLock& turn) {
  const auto replaced = [] { return fail(Error::state("session directory was replaced during this run")); };
  // Before the writes, so that a run moved away from its directory uses
  // nothing up in it.
  if (!turn.is_named_by(session.dir)) return {replaced(), false};
  record_conversation(*session.provider, session.meta.group_id);
  bool in_place = false;
  if (auto r = write_store(*session.provider, session.store_key, session.kdf, session.salt, turn.fd(), &in_place);
      !r)
    return {r, in_place};
  if (auto r = write_session_meta(turn.fd(), session.meta); !r) return {r, true};
  // And after them: a directory replaced at any moment of this turn is
  // caught before the lock is released and the caller goes on to the relay.
  if (!turn.is_named_by(session.dir)) return {replaced(), true};
  return {{}, true};
}

Status save_session(const Session& session, const DirectoryLock& turn) {
  return save_session_outcome(session, turn).status;
}

}  // namespace lumafen
