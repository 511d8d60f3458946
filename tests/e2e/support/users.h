#pragma once
// Users of the program as a test drives them: each a session directory and a
// passphrase, running the built lumafen against a relay URL.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support/process.h"
#include "session/store/store_key.h"
#include "testlib/temp_dir.h"

namespace lumafen::test {

using testing::TempDir;

struct User {
  std::filesystem::path dir;
  // LUMAFEN_PASSPHRASE; none leaves it unset, so the built-in default seals.
  std::optional<std::string> passphrase = "correct horse";
  std::string relay;  // handed over as --relay

  ProcessOptions options(Fd out = Fd::Pipe, Fd err = Fd::Pipe) const;
  std::vector<std::string> arguments(const std::vector<std::string>& args) const;
  ProcessResult run(const std::vector<std::string>& args, Fd out = Fd::Pipe, Fd err = Fd::Pipe) const;
  // For watch, which runs until a signal ends it.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args) const;
};

// The cheapest Argon2id setting the program accepts, for sessions of tests
// that do not test the key derivation: the state file's header carries it,
// so every later run derives its key with it, in a few microseconds instead
// of about half a second.
inline constexpr KdfParams CHEAP_KDF{8, 1, 1};

// Seals `user`'s session (its passphrase set) again under CHEAP_KDF with a
// fresh salt. Throws when it cannot.
void reseal_cheaply(const User& user);

enum class Sealing {
  AsMade,  // as init made it
  Cheap,   // resealed with CHEAP_KDF right after init
};

// alice (account "alice") and bob (account `bob_account`) in `scratch`, each
// with `packages` key packages, in one conversation that alice started; every
// step checked as it goes.
struct Pair {
  User alice;
  User bob;
};
Pair start_conversation(const TempDir& scratch, const std::string& relay, const std::string& bob_account = "bob",
                        int packages = 1, Sealing sealing = Sealing::AsMade);

// Both session files' bytes, to show that a run changed nothing.
std::string session_files(const User& user);

// The names in `user`'s session directory, sorted.
std::vector<std::string> session_entries(const User& user);

// A run's standard output as lines, without their line feeds.
std::vector<std::string> lines_of(const std::string& out);

}  // namespace lumafen::test
