#pragma once
// One user's session in one directory: "session.json" and the sealed
// "state.lumafen", and what a run holds of them.
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"
#include "common/secret.h"
#include "session/store/directory_lock.h"
#include "session/store/provider.h"
#include "session/store/session_meta.h"
#include "session/store/signer.h"
#include "session/store/state_file.h"
#include "session/store/store_key.h"

namespace lumafen {

// A basic credential: its identity is the account text's UTF-8 bytes.
struct BasicCredential {
  Bytes identity;
};

struct Session {
  BasicCredential credential;
  Bytes signature_key;  // a copy of the signer's public key
  Signer signer;
  SecretBytes store_key;
  Bytes salt;
  std::unique_ptr<MlsProvider> provider;
  KdfParams kdf;
  std::filesystem::path dir;
  SessionMeta meta;
  // Told when a turn on the directory has to wait for another run.
  LockWaitNotice on_lock_wait;
};

// Runs on one session directory take turns: each read-change-save of the
// session happens under the directory's lock, which is never held while a
// relay request is waiting. The files of a turn are read and written
// through the locked directory's descriptor.

// Makes a new identity and saves it once. Refuses, with State "a session
// already exists here" and without writing anything, a directory that already
// holds "session.json" or "state.lumafen". New sessions take DEFAULT_KDF; the
// parameter exists for tests.
Result<Session> create_session(const std::filesystem::path& dir, std::string_view account,
                               std::string_view passphrase, const KdfParams& kdf = DEFAULT_KDF,
                               LockWaitNotice on_lock_wait = {});

// Reads the session in `dir` under its lock and unseals it after the lock
// is released, so that the key derivation holds up no other run. Writes
// nothing.
Result<Session> open_session(const std::filesystem::path& dir, std::string_view passphrase,
                             LockWaitNotice on_lock_wait = {});

// Takes the directory's lock and reads both files afresh with the store key
// the run already holds (no derivation), so that a change starts from what
// other runs saved and never writes back over it. The errors of open_session's
// reads, or State "cannot lock: {}".
Result<DirectoryLock> lock_session(Session& session);

// Rewrites "state.lumafen", then "session.json" when its bytes change, in
// the directory `turn` locked. State "session directory was replaced during
// this run" when `session.dir` no longer names that directory, checked
// before the writes and again after them: a copy put in its place may
// already be another run's turn, built on the same state, so nothing this
// turn saved may reach the relay.
Status save_session(const Session& session, const DirectoryLock& turn);

// The same, telling also whether the state file was replaced: from then on
// everything the turn changed holds on disk (texts used up, a generation
// spent), even when the save goes on to report a failure.
struct SaveOutcome {
  Status status;
  bool state_replaced = false;
};
SaveOutcome save_session_outcome(const Session& session, const DirectoryLock& turn);

}  // namespace lumafen
