#pragma once
// One user's session in one directory: "session.json" and the sealed
// "state.lumafen", and what a run holds of them.
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/bytes.h"
#include "common/secret.h"
#include "session/error.h"
#include "session/provider.h"
#include "session/session_meta.h"
#include "session/signer.h"
#include "session/store_key.h"

namespace lumafen {

inline constexpr char STATE_FILE[] = "state.lumafen";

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
  std::filesystem::path state_path;
  KdfParams kdf;
  std::filesystem::path dir;
  SessionMeta meta;
};

// Makes a new identity and saves it once. Refuses, with State "a session
// already exists here" and without writing anything, a directory that already
// holds "session.json" or "state.lumafen". New sessions take DEFAULT_KDF; the
// parameter exists for tests.
Result<Session> create_session(const std::filesystem::path& dir, std::string_view account,
                               std::string_view passphrase, const KdfParams& kdf = DEFAULT_KDF);

// Reads and unseals the session in `dir`; writes nothing.
Result<Session> open_session(const std::filesystem::path& dir, std::string_view passphrase);

// Rewrites "state.lumafen", then "session.json".
Status save_session(const Session& session);

}  // namespace lumafen
