/*
 * Drives the built lumafen binary as test users and inspects what a run leaves in a session
 * directory. run and start build the same command line, the global --dir and --relay followed by
 * the given arguments, and pass the passphrase through the environment. start_conversation chains
 * init, an optional cheap reseal, invite and accept into a ready pair, checking each step's exit
 * status and output. reseal_cheaply rewrites a session's sealing through the library directly.
 * session_files and session_entries snapshot a directory so a test can compare it before and after
 * a run.
 */
#include "e2e/support/users.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

#include "crypto/random.h"
#include "session/store/session.h"

namespace lumafen::test {

ProcessOptions User::options(Fd out, Fd err) const {
  ProcessOptions o;
  if (passphrase) o.env.push_back("LUMAFEN_PASSPHRASE=" + *passphrase);
  o.out = out;
  o.err = err;
  return o;
}

std::vector<std::string> User::arguments(const std::vector<std::string>& args) const {
  // The globals go before the caller's arguments. If they followed a `--` in args, the parser
  // would take them as words of the text.
  std::vector<std::string> all = {"--dir", dir.string(), "--relay", relay};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

ProcessResult User::run(const std::vector<std::string>& args, Fd out, Fd err) const {
  return run_process(lumafen_binary(), arguments(args), options(out, err));
}

std::unique_ptr<ChildProcess> User::start(const std::vector<std::string>& args) const {
  return std::make_unique<ChildProcess>(lumafen_binary(), arguments(args), options());
}

namespace {
// An empty `out` checks only the exit status; any other value must equal standard output exactly.
// The thrown message carries both streams.
void expect_run(const ProcessResult& r, const std::string& what, const std::string& out) {
  if (r.exit_status != 0 || (!out.empty() && r.out != out))
    throw std::runtime_error(what + " failed: " + r.out + r.err);
}
}  // namespace

void reseal_cheaply(const User& user) {
  if (!user.passphrase) throw std::runtime_error("reseal: the default passphrase is not known here");
  // fail always throws, so each `if (!x) fail(...)` ends the function at the first failing step.
  const auto fail = [](const Error& e) { throw std::runtime_error("reseal: " + e.message_text()); };
  auto session = open_session(user.dir, *user.passphrase);
  if (!session) fail(session.error());
  // Under the lock, so that no run of the program saves in between.
  auto turn = lock_session(*session);
  if (!turn) fail(turn.error());
  // The new salt and the cheap parameters give a new store key. kdf, salt and store_key are
  // replaced together before the save, so what the header records matches how the state is sealed.
  Bytes salt(STORE_SALT_LEN);
  OsRandom().fill(salt);
  auto key = derive_store_key(*user.passphrase, salt, CHEAP_KDF);
  if (!key) fail(key.error());
  session->kdf = CHEAP_KDF;
  session->salt = std::move(salt);
  session->store_key = std::move(*key);
  if (auto saved = save_session(*session, *turn); !saved) fail(saved.error());
}

Pair start_conversation(const TempDir& scratch, const std::string& relay, const std::string& bob_account,
                        int packages, Sealing sealing) {
  Pair p{User{scratch / "alice", "alice's secret", relay}, User{scratch / "bob", "bob's secret", relay}};
  const std::string count = std::to_string(packages);
  // Each run spends most of its time deriving the store key; the two inits
  // need nothing of each other.
  auto alice_init = std::async(std::launch::async, [&] { return p.alice.run({"init", "alice", "--packages", count}); });
  // bob's init runs on this thread while alice's runs on another. get() waits for alice's and
  // would rethrow anything her task threw.
  const auto bob_init = p.bob.run({"init", bob_account, "--packages", count});
  expect_run(alice_init.get(), "init alice", "");
  expect_run(bob_init, "init " + bob_account, "");
  if (sealing == Sealing::Cheap) {
    // The same split as the inits: bob is resealed here, and get() rethrows a failure of alice's
    // reseal.
    auto alice_sealed = std::async(std::launch::async, [&] { reseal_cheaply(p.alice); });
    reseal_cheaply(p.bob);
    alice_sealed.get();
  }
  // invite runs only after both inits have finished and accept only after invite, so each step
  // finds what the previous one published or sent.
  expect_run(p.alice.run({"invite", bob_account}), "invite", "invited " + bob_account + "; they should run `accept`\n");
  expect_run(p.bob.run({"accept"}), "accept", "joined the conversation\n");
  return p;
}

std::string session_files(const User& user) {
  std::string all;
  // Each file's bytes are prefixed with its name and followed by a line feed. The same bytes moved
  // from one file to the other therefore still compare unequal.
  for (const char* name : {"session.json", "state.lumafen"}) {
    std::ifstream in(user.dir / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    all += std::string(name) + ":" + bytes.str() + "\n";
  }
  return all;
}

std::vector<std::string> session_entries(const User& user) {
  std::vector<std::string> names;
  // directory_iterator gives no order, so the names are sorted to make two listings comparable.
  for (const auto& entry : std::filesystem::directory_iterator(user.dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  // getline drops each line feed and still keeps a last line that has none. An empty output gives
  // no lines at all.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace lumafen::test
