/*
 * Creates, opens and saves a session on disk. create_session makes a fresh identity (salt, store
 * key, signer, empty provider) and saves it once. open_session rebuilds the same in-memory Session
 * from session.json and the sealed state file, and looks the signer up in the unsealed storage by
 * the public key that session.json records. Both keep the store key, salt and KDF parameters in
 * the Session, so save_session can reseal without the passphrase.
 */
#include "session/session.h"

#include <sys/stat.h>

#include "common/os_error.h"
#include "session/chacha_rng.h"
#include "session/file_io.h"
#include "session/state_file.h"

namespace lumafen {

namespace {

// Only a regular file counts; a directory or other entry by that name does not block creation.
bool holds_regular_file(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<Session> create_session(const std::filesystem::path& dir, std::string_view account,
                               std::string_view passphrase, const KdfParams& kdf) {
  if (auto made = create_dir_all(dir); !made)
    return fail(Error::state("cannot create: " + os_error_text(made.error())));
  // Saving over an existing session would lose its identity, key packages
  // and conversation.
  if (holds_regular_file(dir / SESSION_META_FILE) || holds_regular_file(dir / STATE_FILE))
    return fail(Error::state("a session already exists here"));

  Session s;
  s.state_path = dir / STATE_FILE;
  s.kdf = kdf;
  s.salt = Bytes(STORE_SALT_LEN);
  // The salt is drawn once here, and every later save of this session reuses it.
  process_rng().fill(s.salt);
  auto key = derive_store_key(passphrase, s.salt, s.kdf);
  if (!key) return fail(key.error());
  s.store_key = std::move(*key);

  auto provider = new_provider({});
  if (!provider) return fail(provider.error());
  s.provider = std::move(*provider);
  s.signer = new_signer();
  // The signer goes into the provider's storage, which is where open_session later searches for
  // it.
  store_signer(*s.provider, s.signer);

  s.credential.identity = to_bytes(as_bytes(account));
  s.signature_key = s.signer.public_key;
  s.meta = SessionMeta{std::string(account), s.signer.public_key, std::nullopt};
  s.dir = dir;
  if (auto saved = save_session(s); !saved) return fail(saved.error());
  return s;
}

Result<Session> open_session(const std::filesystem::path& dir, std::string_view passphrase) {
  auto meta = read_session_meta(dir);
  if (!meta) return fail(meta.error());
  Session s;
  s.state_path = dir / STATE_FILE;
  auto store = read_store(s.state_path, passphrase);
  if (!store) return fail(store.error());
  s.store_key = std::move(store->store_key);
  s.kdf = store->kdf;
  s.salt = std::move(store->salt);

  auto provider = new_provider(std::move(store->map));
  if (!provider) return fail(provider.error());
  s.provider = std::move(*provider);
  // Fails when the unsealed storage holds no signer for the key that session.json names.
  auto signer = find_signer(*s.provider, meta->public_key);
  if (!signer) return fail(signer.error());
  s.signer = std::move(*signer);

  s.credential.identity = to_bytes(as_bytes(meta->account));
  s.signature_key = s.signer.public_key;
  s.meta = std::move(*meta);
  s.dir = dir;
  return s;
}

Status save_session(const Session& session) {
  if (auto r = write_store(*session.provider, session.store_key, session.kdf, session.salt,
                           session.state_path);
      !r)
    return r;
  // Reached only once the state file is written, so a failed seal leaves session.json as it was.
  return write_session_meta(session.dir, session.meta);
}

}  // namespace lumafen
