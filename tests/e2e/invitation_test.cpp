// The conversation an inviter holds is the one the peer joins, whatever
// became of the run that left the invitation: its answer lost, the run
// killed, its save failed, or the peer invited twice before joining.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/hex.h"
#include "e2e/support/cutting_proxy.h"
#include "e2e/support/lost_answers.h"
#include "e2e/support/process.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/users.h"

namespace lumafen::test {
namespace {

using namespace std::chrono_literals;

constexpr auto WAIT = 60s;  // for what must come; generous for sanitizer builds
const std::string INVITED = "invited bob; they should run `accept`\n";
const std::string JOINED = "joined the conversation\n";
const std::string NOTHING = "nothing waiting\n";
const std::string WAITING = "waiting for another lumafen run on this session\n";
const std::string NO_CONVERSATION = "account:      alice\nconversation: none\n";
const std::vector<std::string> SESSION_FILES = {"session.json", "state.lumafen"};
// The Welcome goes to bob's own queue, named by his account in hex.
const std::string WELCOME_DEPOSIT = "POST /v1/queue/" + hex_encode(as_bytes("bob"));

void expect_output(const ProcessResult& r, const std::string& out) {
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
}

// alice and bob with sessions and key packages, in no conversation yet.
Pair strangers(const TempDir& scratch, const std::string& relay, int bob_packages) {
  Pair p{User{scratch / "alice", "alice's secret", relay}, User{scratch / "bob", "bob's secret", relay}};
  auto alice_init = std::async(std::launch::async, [&] { return p.alice.run({"init", "alice", "--packages", "1"}); });
  const auto bob_init = p.bob.run({"init", "bob", "--packages", std::to_string(bob_packages)});
  EXPECT_EQ(alice_init.get().exit_status, 0);
  EXPECT_EQ(bob_init.exit_status, 0) << bob_init.err;
  // Nothing here tests the key derivation.
  auto alice_sealed = std::async(std::launch::async, [&] { reseal_cheaply(p.alice); });
  reseal_cheaply(p.bob);
  alice_sealed.get();
  return p;
}

// The last line of a status with a conversation, or what came instead.
std::string tag_line(const ProcessResult& status) {
  const auto lines = lines_of(status.out);
  if (lines.size() == 3 && lines[1] == "conversation: yes" && lines[2].starts_with("delivery tag: ")) return lines[2];
  return "no conversation: " + status.out + status.err;
}

// Both show the same delivery tag and a text each way arrives; returns
// alice's status.
std::string expect_one_conversation(const User& alice, const User& bob) {
  auto alice_status = std::async(std::launch::async, [&] { return alice.run({"status"}); });
  const auto bob_status = bob.run({"status"});
  const auto status = alice_status.get();
  EXPECT_TRUE(tag_line(status).starts_with("delivery tag: ")) << tag_line(status);
  EXPECT_EQ(tag_line(bob_status), tag_line(status)) << "alice and bob on one group";

  auto alice_send = std::async(std::launch::async, [&] { return alice.run({"send", "from alice"}); });
  expect_output(bob.run({"send", "from bob"}), "sent\n");
  expect_output(alice_send.get(), "sent\n");
  auto alice_recv = std::async(std::launch::async, [&] { return alice.run({"recv"}); });
  expect_output(bob.run({"recv"}), "< from alice\n");
  expect_output(alice_recv.get(), "< from bob\n");
  EXPECT_EQ(session_entries(alice), SESSION_FILES);
  return status.out;
}

// What alice or bob does after the faulty invite.
enum class Step {
  NoConversation,  // alice's status shows none: the invite was never confirmed
  Invite,          // alice invites bob again, and it goes through
  InviteFails,     // alice invites bob again, and the save fails again
  Unblock,         // what made alice's save fail is gone
  Accept,          // bob joins
  AcceptTooEarly,  // bob looks before any invitation could reach him
};

struct Row {
  std::string name;
  std::optional<Loss> loss;  // how the invite lost its answer; none: its save fails
  std::vector<Step> then;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::vector<Row> rows() {
  const std::pair<const char*, Loss> losses[] = {
      {"AnswerReset", LOSSES[0]}, {"Answer500", LOSSES[1]}, {"KilledAfterDeposit", LOSSES[2]}};
  const std::pair<const char*, std::vector<Step>> after_loss[] = {
      // bob joins the Welcome that reached him, but alice's conversation
      // becomes current only once an invite of bob is confirmed.
      {"ThenAcceptWhileAliceHasNoneThenInviteAgain",
       {Step::NoConversation, Step::Accept, Step::NoConversation, Step::Invite}},
      {"ThenInviteAgainAndAccept", {Step::Invite, Step::Accept}},
      {"ThenAcceptAndInviteAgain", {Step::Accept, Step::Invite}},
  };
  std::vector<Row> all;
  for (const auto& [loss_name, loss] : losses)
    for (const auto& [then_name, then] : after_loss) all.push_back({loss_name + std::string(then_name), loss, then});
  // A failed save may leave nothing to join, so the user invites again.
  all.push_back({"SaveFailedThenInviteAgainAndAccept", std::nullopt, {Step::Unblock, Step::Invite, Step::Accept}});
  all.push_back({"SaveFailedTwiceThenInviteAgainAndAccept",
                 std::nullopt,
                 {Step::InviteFails, Step::Unblock, Step::Invite, Step::Accept}});
  all.push_back({"SaveFailedThenEarlyAcceptThenInviteAgainAndAccept",
                 std::nullopt,
                 {Step::AcceptTooEarly, Step::Unblock, Step::Invite, Step::Accept}});
  return all;
}

class Invitation : public ::testing::TestWithParam<Row> {};

// A directory in place of the state's replacement file fails the save, even
// for root.
std::filesystem::path save_blocker(const User& user) { return user.dir / "state.lumafen.tmp"; }

void invite_with_failing_save(const User& alice) {
  const auto r = alice.run({"invite", "bob"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: Luma(Crypto(\"cannot write store\"))")) << r.err;
}

TEST_P(Invitation, AfterAFaultyInviteBothEndInOneConversation) {
  const Row& row = GetParam();
  TempDir scratch;
  TestRelay relay(scratch.path());
  CuttingProxy proxy(relay.port());
  // One claim each for the faulty invite and any invite after it.
  const Pair p = strangers(scratch, relay.url(), 3);
  const User& alice = p.alice;
  const User& bob = p.bob;

  if (row.loss) {
    run_with_loss(proxy, alice, {"invite", "bob"}, WELCOME_DEPOSIT, *row.loss, "Error: Relay(\"deposit ");
    EXPECT_EQ(relayed_with(proxy, WELCOME_DEPOSIT, "204"), 1u) << "the relay stored the Welcome";
  } else {
    ASSERT_TRUE(std::filesystem::create_directory(save_blocker(alice)));
    invite_with_failing_save(alice);
  }
  for (const Step step : row.then) {
    switch (step) {
      case Step::NoConversation:
        expect_output(alice.run({"status"}), NO_CONVERSATION);
        break;
      case Step::Invite:
        expect_output(alice.run({"invite", "bob"}), INVITED);
        break;
      case Step::InviteFails:
        invite_with_failing_save(alice);
        break;
      case Step::Unblock:
        std::filesystem::remove(save_blocker(alice));
        break;
      case Step::Accept:
        expect_output(bob.run({"accept"}), JOINED);
        break;
      case Step::AcceptTooEarly:
        expect_output(bob.run({"accept"}), NOTHING);
        break;
    }
  }
  expect_one_conversation(alice, bob);
}

INSTANTIATE_TEST_SUITE_P(Faults, Invitation, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

// bob joins the newest invitation, which is the conversation alice holds; the
// older one is used up by that join, so a second accept finds nothing.
TEST(Invitation, TwoInvitesBeforeTheAcceptMakeOneConversation) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  const Pair p = strangers(scratch, relay.url(), 2);
  expect_output(p.alice.run({"invite", "bob"}), INVITED);
  expect_output(p.alice.run({"invite", "bob"}), INVITED);
  expect_output(p.bob.run({"accept"}), JOINED);
  expect_one_conversation(p.alice, p.bob);

  const auto before = p.bob.run({"status"});
  expect_output(p.bob.run({"accept"}), NOTHING);
  expect_output(p.bob.run({"status"}), before.out);
}

// The Welcome's deposit is a wait on the relay: the session is free meanwhile,
// and still shows what it showed before the invite.
TEST(Invitation, AnInviteWaitingOnItsDepositLeavesTheSessionFree) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  CuttingProxy proxy(relay.port());
  const Pair p = strangers(scratch, relay.url(), 1);
  User inviting_alice = p.alice;
  inviting_alice.relay = proxy.url();
  const auto before = p.alice.run({"status"});
  EXPECT_EQ(before.out, NO_CONVERSATION);

  proxy.arm(WELCOME_DEPOSIT, Cut::Hold);
  auto invite = inviting_alice.start({"invite", "bob"});
  ASSERT_TRUE(proxy.wait_cut(WAIT)) << invite->err();
  auto status = p.alice.start({"status"});
  // Ends when status waits for the lock or ends without waiting.
  const bool waited = status->wait_for(
      [](const std::string&, const std::string& err) { return count_of(err, WAITING) > 0; }, WAIT);
  const std::string shown_while_held = status->out();
  // A status that waits gets its turn only after the invite.
  proxy.release();
  EXPECT_FALSE(waited) << "status waited for the invite's deposit";
  const auto r = status->wait();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(shown_while_held, before.out) << "what status showed while the deposit was held";

  expect_output(invite->wait(), INVITED);
  expect_output(p.bob.run({"accept"}), JOINED);
  expect_one_conversation(p.alice, p.bob);
}

}  // namespace
}  // namespace lumafen::test
