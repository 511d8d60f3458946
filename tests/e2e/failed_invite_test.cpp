// An invite becomes the current conversation only once its Welcome's deposit
// is confirmed: whatever stops it before that leaves the user in the
// conversation they had, and the next invite of the same peer offers the
// same Welcome again. Runs beside an invite on the same session see the
// conversation change only when the invite completes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/hex.h"
#include "e2e/support/cutting_proxy.h"
#include "e2e/support/process.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/users.h"

namespace lumafen::test {
namespace {

using namespace std::chrono_literals;

constexpr auto WAIT = 60s;  // for what must come; generous for sanitizer builds
const std::string JOINED = "joined the conversation\n";
const std::string NOTHING = "nothing waiting\n";
const std::string SENT = "sent\n";
const std::string ISSUE = "POST /v1/tokens/issue";

std::string invited(const std::string& peer) { return "invited " + peer + "; they should run `accept`\n"; }
// A Welcome goes to the peer's own queue, named by the account in hex.
std::string welcome_deposit(const std::string& peer) { return "POST /v1/queue/" + hex_encode(as_bytes(peer)); }
std::string claim(const std::string& peer) { return "POST /v1/keypackages/" + peer + "/claim"; }

void expect_output(const ProcessResult& r, const std::string& out) {
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
}

// A session of its own with `packages` key packages, sealed cheaply.
User make_user(const TempDir& scratch, const std::string& relay, const std::string& account, int packages) {
  const User user{scratch / account, account + "'s secret", relay};
  const auto r = user.run({"init", account, "--packages", std::to_string(packages)});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  reseal_cheaply(user);
  return user;
}

User through(const User& user, const CuttingProxy& proxy) {
  User via = user;
  via.relay = proxy.url();
  return via;
}

// The last line of a status with a conversation, or what came instead.
std::string tag_line(const ProcessResult& status) {
  const auto lines = lines_of(status.out);
  if (lines.size() == 3 && lines[1] == "conversation: yes" && lines[2].starts_with("delivery tag: ")) return lines[2];
  return "no conversation: " + status.out + status.err;
}

// Both show one delivery tag, and a text each way arrives; `first` sees
// `first_also` before the text of `second`.
void expect_one_conversation(const User& first, const User& second, const std::string& first_also = "") {
  const auto status = first.run({"status"});
  EXPECT_TRUE(tag_line(status).starts_with("delivery tag: ")) << tag_line(status);
  EXPECT_EQ(tag_line(second.run({"status"})), tag_line(status)) << "one group for both";
  const std::string from_first = "from " + first.dir.filename().string();
  const std::string from_second = "from " + second.dir.filename().string();
  expect_output(first.run({"send", from_first}), SENT);
  expect_output(second.run({"send", from_second}), SENT);
  expect_output(second.run({"recv"}), "< " + from_first + "\n");
  expect_output(first.run({"recv"}), first_also + "< " + from_second + "\n");
}

struct Row {
  const char* name;
  std::string prefix;  // the request spoilt
  Cut cut;
  bool interrupted;    // the run held there gets a SIGINT
  bool reached_relay;  // the Welcome is in carol's queue after the fault
  bool saved;          // the faulty invite saved its group and Welcome before the fault
  std::string error_start;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row ROWS[] = {
    {"IssuanceRefused", ISSUE, Cut::Fail500, false, false, false, "Error: Relay(\"issuance refused: HTTP 500"},
    {"IssuanceReset", ISSUE, Cut::Reset, false, false, false, "Error: Relay(\"issuance failed: "},
    {"DepositRefusedUnstored", welcome_deposit("carol"), Cut::Refuse, false, false, true,
     "Error: Relay(\"deposit refused: HTTP 503"},
    {"DepositStoredAnswerReset", welcome_deposit("carol"), Cut::Reset, false, true, true,
     "Error: Relay(\"deposit failed: "},
    {"DepositStoredAnswer500", welcome_deposit("carol"), Cut::Fail500, false, true, true,
     "Error: Relay(\"deposit refused: HTTP 500"},
    {"DepositHeldRunInterrupted", welcome_deposit("carol"), Cut::Hold, true, true, true, ""},
};

class FailedInvite : public ::testing::TestWithParam<Row> {};

TEST_P(FailedInvite, LeavesTheConversationTheUserHadAndTheNextInviteOffersTheSameWelcome) {
  const Row& row = GetParam();
  TempDir scratch;
  TestRelay relay(scratch.path());
  CuttingProxy proxy(relay.port());
  // A claim for each invite, and one more, so that a claim too many still
  // joins but is counted.
  auto carol_made = std::async(std::launch::async, [&] { return make_user(scratch, relay.url(), "carol", 3); });
  const auto [alice, bob] = start_conversation(scratch, relay.url(), "bob", 1, Sealing::Cheap);
  const User carol = carol_made.get();
  const auto status_before = alice.run({"status"});
  const std::string files_before = session_files(alice);

  proxy.arm(row.prefix, row.cut);
  auto invite = through(alice, proxy).start({"invite", "carol"});
  ASSERT_TRUE(proxy.wait_cut(WAIT)) << "no " << row.prefix << " reached the proxy: " << invite->err();
  if (row.interrupted) invite->send_signal(SIGINT);
  const auto r = invite->wait();
  proxy.disarm();
  proxy.release();
  EXPECT_EQ(r.out, "");
  if (row.interrupted) {
    EXPECT_EQ(r.signal, SIGINT) << r.err;
  } else {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.err.starts_with(row.error_start)) << r.err;
  }
  // Not EXPECT_EQ: a diff of the sealed bytes tells nothing.
  if (!row.saved) {
    EXPECT_TRUE(session_files(alice) == files_before) << "a failed issuance changed the session";
  }
  // The claim comes before the token; a failed issuance leaves its key package unused.
  EXPECT_EQ(relay.count(claim("carol")), 1u);
  EXPECT_EQ(relay.count(welcome_deposit("carol")), row.reached_relay ? 1u : 0u);

  expect_output(alice.run({"status"}), status_before.out);
  expect_output(alice.run({"send", "to bob after the failed invite"}), SENT);
  expect_output(bob.run({"send", "to alice after the failed invite"}), SENT);
  expect_output(bob.run({"recv"}), "< to bob after the failed invite\n");
  expect_output(alice.run({"recv"}), "< to alice after the failed invite\n");

  std::string early;
  if (row.reached_relay) {
    expect_output(carol.run({"accept"}), JOINED);
    expect_output(carol.run({"send", "early from carol"}), SENT);
    early = "< early from carol\n";
  } else {
    expect_output(carol.run({"accept"}), NOTHING);
  }

  expect_output(alice.run({"invite", "carol"}), invited("carol"));
  if (row.reached_relay) {
    // The copy just deposited names the key package carol's join used up.
    const auto carol_status = carol.run({"status"});
    expect_output(carol.run({"accept"}), NOTHING);
    expect_output(carol.run({"status"}), carol_status.out);
  } else {
    expect_output(carol.run({"accept"}), JOINED);
  }
  EXPECT_EQ(relay.count(claim("carol")), row.saved ? 1u : 2u) << "a stored invitation is repeated without a claim";
  expect_one_conversation(alice, carol, early);
  expect_output(alice.run({"recv"}), NOTHING);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedInvite, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

// Two invites of one peer at once on one session, one of them held at the
// relay while the other completes: both succeed and the peer's one accept
// joins the conversation the inviter holds.
TEST(OverlappingInvites, BothSucceedAndThePeerJoinsTheConversationTheInviterHolds) {
  struct Case {
    const char* name;
    std::string held_at;
    std::size_t claims;  // a run that finds a stored invitation claims nothing
  };
  const Case cases[] = {
      {"held at its claim", claim("bob"), 2},
      {"held at its deposit", welcome_deposit("bob"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    TestRelay relay(scratch.path());
    CuttingProxy proxy(relay.port());
    auto bob_made = std::async(std::launch::async, [&] { return make_user(scratch, relay.url(), "bob", 2); });
    const User alice = make_user(scratch, relay.url(), "alice", 1);
    const User bob = bob_made.get();

    proxy.arm(c.held_at, Cut::Hold);
    auto held = through(alice, proxy).start({"invite", "bob"});
    ASSERT_TRUE(proxy.wait_cut(WAIT)) << held->err();
    expect_output(alice.run({"status"}), "account:      alice\nconversation: none\n");
    expect_output(alice.run({"invite", "bob"}), invited("bob"));
    proxy.release();
    expect_output(held->wait(), invited("bob"));
    EXPECT_EQ(relay.count(claim("bob")), c.claims);

    expect_output(bob.run({"accept"}), JOINED);
    expect_one_conversation(alice, bob);
    const auto bob_status = bob.run({"status"});
    expect_output(bob.run({"accept"}), NOTHING);
    expect_output(bob.run({"status"}), bob_status.out);
  }
}

// An invite held at its deposit while another run confirmed the same
// invitation and a third invited someone else must not, once it is let go,
// take the session back to the conversation the user has left.
TEST(OverlappingInvites, AnInviteConfirmedMeanwhileByAnotherRunLeavesTheConversationAlone) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  CuttingProxy proxy(relay.port());
  auto bob_made = std::async(std::launch::async, [&] { return make_user(scratch, relay.url(), "bob", 1); });
  auto carol_made = std::async(std::launch::async, [&] { return make_user(scratch, relay.url(), "carol", 1); });
  const User alice = make_user(scratch, relay.url(), "alice", 1);
  const User bob = bob_made.get();
  const User carol = carol_made.get();

  proxy.arm(welcome_deposit("bob"), Cut::Hold);
  auto held = through(alice, proxy).start({"invite", "bob"});
  ASSERT_TRUE(proxy.wait_cut(WAIT)) << held->err();
  expect_output(alice.run({"invite", "bob"}), invited("bob"));
  expect_output(alice.run({"invite", "carol"}), invited("carol"));
  const auto with_carol = alice.run({"status"});
  proxy.release();
  expect_output(held->wait(), invited("bob"));

  expect_output(alice.run({"status"}), with_carol.out);
  expect_output(carol.run({"accept"}), JOINED);
  expect_one_conversation(alice, carol);
  expect_output(bob.run({"accept"}), JOINED);
  expect_output(bob.run({"recv"}), NOTHING);
}

// A send whose conversation another run replaced while it waited for its
// token sends nothing: the text was meant for the conversation it started in.
TEST(OverlappingInvites, ASendOverlappingAnInviteSendsNothing) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  CuttingProxy proxy(relay.port());
  auto carol_made = std::async(std::launch::async, [&] { return make_user(scratch, relay.url(), "carol", 1); });
  const auto [alice, bob] = start_conversation(scratch, relay.url(), "bob", 1, Sealing::Cheap);
  const User carol = carol_made.get();

  proxy.arm(ISSUE, Cut::Hold);
  auto send = through(alice, proxy).start({"send", "meant for bob"});
  ASSERT_TRUE(proxy.wait_cut(WAIT)) << send->err();
  expect_output(alice.run({"invite", "carol"}), invited("carol"));
  proxy.release();
  const auto r = send->wait();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: State(\"conversation changed during this send\")\n");

  expect_output(carol.run({"accept"}), JOINED);
  expect_output(carol.run({"recv"}), NOTHING);
  expect_output(bob.run({"recv"}), NOTHING);
  expect_output(alice.run({"send", "for carol"}), SENT);
  expect_output(carol.run({"recv"}), "< for carol\n");
}

}  // namespace
}  // namespace lumafen::test
