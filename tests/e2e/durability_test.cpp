// Nothing a user sent, received or published is lost when a run ends at the
// worst moment: the relay acted on a request but the run never heard so, or
// a save got only one of its two files written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "e2e/support/cutting_proxy.h"
#include "e2e/support/lost_answers.h"
#include "e2e/support/process.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/users.h"

namespace lumafen::test {
namespace {

const std::vector<std::string> SESSION_FILES = {"session.json", "state.lumafen"};

void expect_output(const ProcessResult& r, const std::string& out) {
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
}

std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The message was saved as sent before it was deposited, so the next send
// builds at the next generation and the peer takes both.
TEST(Durability, ADepositWhoseAnswerIsLostStillCountsAsSent) {
  for (const Loss& loss : LOSSES) {
    SCOPED_TRACE(loss.name);
    TempDir scratch;
    TestRelay relay(scratch.path());
    CuttingProxy proxy(relay.port());
    const auto [alice, bob] = start_conversation(scratch, relay.url(), "bob", 1, Sealing::Cheap);

    run_with_loss(proxy, alice, {"send", "first"}, "POST /v1/queue/", loss, "Error: Relay(\"deposit ");
    EXPECT_EQ(relayed_with(proxy, "POST /v1/queue/", "204"), 1u) << "the relay stored the deposit";

    expect_output(alice.run({"send", "second"}), "sent\n");
    expect_output(bob.run({"recv"}), "< first\n< second\n");
    expect_output(bob.run({"recv"}), "nothing waiting\n");
    // The conversation goes on the other way too.
    expect_output(bob.run({"send", "both came"}), "sent\n");
    expect_output(alice.run({"recv"}), "< both came\n");
    EXPECT_EQ(session_entries(alice), SESSION_FILES);
  }
}

// The private parts of key packages are saved before the packages are
// posted, so each package the relay hands out leads to a join.
TEST(Durability, KeyPackagesWhosePostWasCutCanAllBeJoined) {
  struct Case {
    Loss loss;
    bool in_init;  // the cut post is init's; otherwise publish's after a whole init
  };
  const Case cases[] = {{LOSSES[2], true}, {LOSSES[0], true}, {LOSSES[1], false}};
  const std::string posted = "POST /v1/keypackages/bob";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in_init ? "init, " : "publish, ") + c.loss.name);
    TempDir scratch;
    TestRelay relay(scratch.path());
    CuttingProxy proxy(relay.port());
    User bob{scratch / "bob", "bob's secret", relay.url()};
    User alice{scratch / "alice", "alice's secret", relay.url()};
    User carol{scratch / "carol", "carol's secret", relay.url()};
    auto alice_init = std::async(std::launch::async, [&] { return alice.run({"init", "alice", "--packages", "1"}); });
    auto carol_init = std::async(std::launch::async, [&] { return carol.run({"init", "carol", "--packages", "1"}); });

    const std::vector<std::string> init = {"init", "bob", "--packages", "1"};
    const std::vector<std::string> publish = {"publish", "--packages", "1"};
    if (c.in_init) {
      run_with_loss(proxy, bob, init, posted, c.loss, "Error: Relay(\"publish ");
      expect_output(bob.run(publish), "published 1 key packages\n");
    } else {
      EXPECT_EQ(bob.run(init).exit_status, 0);
      run_with_loss(proxy, bob, publish, posted, c.loss, "Error: Relay(\"publish ");
    }
    EXPECT_EQ(relayed_with(proxy, posted, "201"), 1u) << "the relay stored the cut post";
    EXPECT_EQ(relay.count(posted + " 201"), 2u);
    EXPECT_EQ(alice_init.get().exit_status, 0);
    EXPECT_EQ(carol_init.get().exit_status, 0);

    // alice claims the first package, carol the second; each Welcome joins.
    expect_output(alice.run({"invite", "bob"}), "invited bob; they should run `accept`\n");
    expect_output(bob.run({"accept"}), "joined the conversation\n");
    expect_output(carol.run({"invite", "bob"}), "invited bob; they should run `accept`\n");
    expect_output(bob.run({"accept"}), "joined the conversation\n");
    EXPECT_EQ(session_entries(bob), SESSION_FILES);
  }
}

// state.lumafen is written before session.json: a run that wrote the first
// and not the second has still kept the conversation.
TEST(Durability, ASaveCutBetweenItsTwoFilesKeepsTheConversation) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  User alice{scratch / "alice", "alice's secret", relay.url()};
  User bob{scratch / "bob", "bob's secret", relay.url()};
  auto alice_init = std::async(std::launch::async, [&] { return alice.run({"init", "alice", "--packages", "1"}); });
  ASSERT_EQ(bob.run({"init", "bob", "--packages", "1"}).exit_status, 0);
  ASSERT_EQ(alice_init.get().exit_status, 0);
  expect_output(alice.run({"invite", "bob"}), "invited bob; they should run `accept`\n");

  // The replacement of session.json cannot be made, even by root; that of
  // state.lumafen can.
  const auto blocker = bob.dir / "session.json.tmp";
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  const std::string meta_before = bytes_of(bob.dir / "session.json");
  const std::string state_before = bytes_of(bob.dir / "state.lumafen");
  const auto cut = bob.run({"accept"});
  EXPECT_EQ(cut.exit_status, 1);
  EXPECT_EQ(cut.out, "");
  EXPECT_TRUE(cut.err.starts_with("Error: State(\"cannot write: ")) << cut.err;
  std::filesystem::remove(blocker);
  EXPECT_EQ(bytes_of(bob.dir / "session.json"), meta_before);
  EXPECT_NE(bytes_of(bob.dir / "state.lumafen"), state_before) << "the cut fell between the two files";

  const auto alice_status = lines_of(alice.run({"status"}).out);
  ASSERT_EQ(alice_status.size(), 3u);
  expect_output(bob.run({"status"}), "account:      bob\nconversation: yes\n" + alice_status[2] + "\n");
  expect_output(bob.run({"send", "joined after all"}), "sent\n");
  expect_output(alice.run({"recv"}), "< joined after all\n");
  expect_output(alice.run({"send", "welcome"}), "sent\n");
  expect_output(bob.run({"recv"}), "< welcome\n");
  EXPECT_EQ(session_entries(bob), SESSION_FILES);
}

}  // namespace
}  // namespace lumafen::test
