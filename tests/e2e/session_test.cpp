// init, publish and status, and the order of a run's steps, on sessions that
// have no conversation: the built binary against the test relay process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/support/process.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/users.h"

namespace lumafen::test {
namespace {

const std::string NO_CONVERSATION = "Error: State(\"no conversation yet\")\n";

std::string unreachable_relay() { return "http://127.0.0.1:" + std::to_string(unused_port()); }

// init fails at the relay, yet leaves the session it saved before.
User initialised_offline(const TempDir& scratch, const std::string& account = "alice") {
  User user{scratch / account, "correct horse", unreachable_relay()};
  const auto r = user.run({"init", account, "--packages", "2"});
  EXPECT_EQ(r.exit_status, 1);
  return user;
}

TEST(Session, InitAgainstAnUnreachableRelayLeavesTheSessionForPublish) {
  TempDir scratch;
  User alice{scratch / "alice", "correct horse", unreachable_relay()};
  const auto init = alice.run({"init", "alice", "--packages", "2"});
  EXPECT_EQ(init.exit_status, 1);
  EXPECT_EQ(init.out, "");
  EXPECT_TRUE(init.err.starts_with("Error: Relay(\"")) << init.err;
  EXPECT_TRUE(std::filesystem::exists(alice.dir / "session.json"));
  EXPECT_TRUE(std::filesystem::exists(alice.dir / "state.lumafen"));

  // No relay runs and the relay text is no URL: status needs neither.
  const std::string before = session_files(alice);
  User offline = alice;
  offline.relay = "not a url";
  const auto status = offline.run({"status"});
  EXPECT_EQ(status.exit_status, 0) << status.err;
  EXPECT_EQ(status.out, "account:      alice\nconversation: none\n");
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(session_files(alice), before);

  TestRelay relay(scratch.path());
  alice.relay = relay.url();
  EXPECT_EQ(alice.run({"status"}).out, status.out);
  EXPECT_EQ(relay.requests(), std::vector<std::string>{}) << "status never contacts the relay";
  EXPECT_EQ(session_files(alice), before);

  const auto publish = alice.run({"publish", "--packages", "3"});
  EXPECT_EQ(publish.exit_status, 0) << publish.err;
  EXPECT_EQ(publish.out, "published 3 key packages\n");
  EXPECT_EQ(publish.err, "");
  EXPECT_EQ(relay.count("POST /v1/keypackages/alice 201"), 1u);
  EXPECT_NE(session_files(alice), before) << "the published packages' private keys are saved";
}

TEST(Session, InitPrintsItsCountAndTheDirectoryAsTyped) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  // Bytes that are not UTF-8: shown as U+FFFD, used as they are.
  const std::filesystem::path dir = scratch / "caf\xe9-\xff";
  User alice{dir, "correct horse", relay.url()};
  const auto init = alice.run({"init", "alice", "--packages", "5"});
  EXPECT_EQ(init.exit_status, 0) << init.err;
  EXPECT_EQ(init.out, "identity created: alice\n"
                      "state:            " + scratch.path().string() + "/caf\uFFFD-\uFFFD\n"
                      "published:        5 key packages\n");
  EXPECT_EQ(init.err, "");
  EXPECT_TRUE(std::filesystem::exists(dir / "state.lumafen"));
  EXPECT_EQ(relay.count("POST /v1/keypackages/alice 201"), 1u);
}

// The session comes first, then the relay, then what the operation checks.
TEST(Session, FailuresShowInTheOrderOfTheFrame) {
  TempDir scratch;
  User alice = initialised_offline(scratch);
  TestRelay relay(scratch.path());

  User wrong = alice;
  wrong.passphrase = "Correct horse";
  wrong.relay = relay.url();
  for (const char* command : {"status", "publish"}) {
    SCOPED_TRACE(command);
    const auto r = wrong.run({command});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Luma(Crypto(\"store could not be opened\"))\n");
  }
  EXPECT_EQ(relay.requests(), std::vector<std::string>{}) << "a session failure comes before the relay";

  // Relay down: its error, not the missing conversation.
  const auto down = alice.run({"send", "hi"});
  EXPECT_EQ(down.exit_status, 1);
  EXPECT_EQ(down.out, "");
  EXPECT_TRUE(down.err.starts_with("Error: Relay(\"")) << down.err;

  alice.relay = relay.url();
  const std::string before = session_files(alice);
  for (const char* command : {"send", "recv"}) {
    SCOPED_TRACE(command);
    const auto r = alice.run({command});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, NO_CONVERSATION);
  }
  // Both connected (the issuer key) and neither asked for more.
  const auto requests = relay.requests();
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /v1/tokens/public-key 200", "GET /v1/tokens/public-key 200"}));
  EXPECT_EQ(session_files(alice), before);
}

// The dynamic loader's own report (LD_DEBUG=files) names every library it
// maps: a run that talks to the relay opens libcurl, status never does.
TEST(Session, OnlyRunsThatTalkToTheRelayOpenTheHttpLibrary) {
  TempDir scratch;
  const User alice{scratch / "alice", "correct horse", unreachable_relay()};
  auto traced = [&](const std::vector<std::string>& args) {
    ProcessOptions o = alice.options();
    o.env.push_back("LD_DEBUG=files");
    return run_process(lumafen_binary(), alice.arguments(args), o);
  };
  const auto init = traced({"init", "alice"});
  EXPECT_EQ(init.exit_status, 1);
  EXPECT_NE(init.err.find("libcurl.so"), std::string::npos) << init.err;

  const auto status = traced({"status"});
  EXPECT_EQ(status.exit_status, 0) << status.err;
  EXPECT_EQ(status.err.find("libcurl"), std::string::npos) << status.err;
}

TEST(Session, ClosedAndBrokenStandardDescriptors) {
  TempDir scratch;
  User alice = initialised_offline(scratch);
  const std::string two_lines = "account:      alice\nconversation: none\n";

  const auto no_stdout = alice.run({"status"}, Fd::Closed, Fd::Pipe);
  EXPECT_EQ(no_stdout.exit_status, 0);
  EXPECT_EQ(no_stdout.err, "");
  const auto no_stderr = alice.run({"status"}, Fd::Pipe, Fd::Closed);
  EXPECT_EQ(no_stderr.exit_status, 0);
  EXPECT_EQ(no_stderr.out, two_lines);

  // The reader went away: the work is done and saved, and the run says the
  // lines were lost.
  TestRelay relay(scratch.path());
  alice.relay = relay.url();
  const std::string before = session_files(alice);
  const auto broken = alice.run({"publish", "--packages", "1"}, Fd::BrokenPipe, Fd::Pipe);
  EXPECT_EQ(broken.signal, std::nullopt);
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_EQ(broken.err, "Error: State(\"cannot write to standard output: Broken pipe (os error 32)\")\n");
  EXPECT_EQ(relay.count("POST /v1/keypackages/alice 201"), 1u);
  EXPECT_NE(session_files(alice), before);
}

}  // namespace
}  // namespace lumafen::test
