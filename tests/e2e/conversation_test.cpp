// Two users in one conversation through the test relay process: invite,
// accept, send, recv and status as the built binary runs them.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "e2e/support/process.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/update_commit.h"
#include "e2e/support/users.h"

namespace lumafen::test {
namespace {

constexpr std::size_t TAG_LINE = 2;

// The 32 hex digits of status's third line, after checking the other two.
std::string delivery_tag(const User& user, const std::string& account) {
  const auto r = user.run({"status"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto lines = lines_of(r.out);
  if (lines.size() != 3) {
    ADD_FAILURE() << r.out;
    return {};
  }
  EXPECT_EQ(lines[0], "account:      " + account);
  EXPECT_EQ(lines[1], "conversation: yes");
  const std::string prefix = "delivery tag: ";
  EXPECT_TRUE(lines[TAG_LINE].starts_with(prefix)) << lines[TAG_LINE];
  const std::string tag = lines[TAG_LINE].substr(prefix.size());
  EXPECT_EQ(tag.size(), 32u);
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
  return tag;
}

void expect_output(const ProcessResult& r, const std::string& out) {
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
}

TEST(Conversation, TextsTravelBothWaysAsTyped) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  const auto [alice, bob] = start_conversation(scratch, relay.url());

  const std::vector<std::string> sends[] = {
      {"hello", "world"},
      {"a", "", "b"},       // an empty word leaves two spaces
      {"one word"},         // a word keeps its space
      {},                   // the empty text
      {"two\nlines"},
      {"--", "-1", "is", "my", "answer"},
  };
  for (const auto& words : sends) expect_output(alice.run([&] {
    std::vector<std::string> args = {"send"};
    args.insert(args.end(), words.begin(), words.end());
    return args;
  }()), "sent\n");
  // The Welcome in bob's personal queue, then one deposit per send.
  EXPECT_EQ(relay.count("POST /v1/queue/"), 1 + std::size(sends));

  // The reader of standard output is gone: sent and saved all the same.
  const auto unseen = alice.run({"send", "unseen"}, Fd::BrokenPipe, Fd::Pipe);
  EXPECT_EQ(unseen.exit_status, 1);
  EXPECT_EQ(unseen.err, "Error: State(\"cannot write to standard output: Broken pipe (os error 32)\")\n");

  expect_output(alice.run({"recv"}), "nothing waiting\n");  // her own texts are not hers to receive
  expect_output(bob.run({"recv"}),
                "< hello world\n"
                "< a  b\n"
                "< one word\n"
                "< \n"
                "< two\nlines\n"
                "< -1 is my answer\n"
                "< unseen\n");
  expect_output(bob.run({"recv"}), "nothing waiting\n");

  expect_output(bob.run({"send", "hi"}), "sent\n");
  expect_output(bob.run({"send", "there"}), "sent\n");
  expect_output(alice.run({"recv"}), "< hi\n< there\n");
}

TEST(Conversation, BothSidesShowOneDeliveryTag) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  const auto [alice, bob] = start_conversation(scratch, relay.url());
  auto alice_tag = std::async(std::launch::async, [&] { return delivery_tag(alice, "alice"); });
  const std::string bob_tag = delivery_tag(bob, "bob");
  EXPECT_EQ(alice_tag.get(), bob_tag);
  // A send and a recv stay in the epoch, and so with the tag.
  expect_output(alice.run({"send", "hi"}), "sent\n");
  expect_output(bob.run({"recv"}), "< hi\n");
  EXPECT_EQ(delivery_tag(bob, "bob"), bob_tag);
  EXPECT_EQ(relay.count("POST /v1/queue/" + bob_tag + " "), 1u) << "the tag names the conversation queue";
}

// A merged commit moves the conversation to a new epoch and so to a new tag;
// the peer follows once its recv has merged the commit.
TEST(Conversation, TheTagChangesWithAMergedCommit) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  const auto [alice, bob] = start_conversation(scratch, relay.url());
  const std::string before = delivery_tag(bob, "bob");

  deposit_update_commit(alice);
  const std::string after = delivery_tag(alice, "alice");
  EXPECT_NE(after, before);
  EXPECT_EQ(delivery_tag(bob, "bob"), before) << "bob has not seen the commit yet";
  expect_output(bob.run({"recv"}), "nothing waiting\n");  // a commit carries no text
  EXPECT_EQ(delivery_tag(bob, "bob"), after);

  // The new epoch's queue carries the conversation on.
  expect_output(bob.run({"send", "in the new epoch"}), "sent\n");
  expect_output(alice.run({"recv"}), "< in the new epoch\n");
  EXPECT_EQ(relay.count("POST /v1/queue/" + after + " "), 1u);
}

TEST(Conversation, InviteShowsThePeerAsTypedAndAcceptJoinsOnce) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  const std::string peer = "b\u00f8b \u00fc\u4e16";
  User bob{scratch / "bob", "bob's secret", relay.url()};
  User alice{scratch / "alice", "alice's secret", relay.url()};
  User carol{scratch / "carol", "carol's secret", relay.url()};
  auto alice_init = std::async(std::launch::async, [&] { return alice.run({"init", "alice", "--packages", "1"}); });
  auto carol_init = std::async(std::launch::async, [&] { return carol.run({"init", "carol", "--packages", "1"}); });
  EXPECT_EQ(bob.run({"init", peer, "--packages", "2"}).exit_status, 0);
  EXPECT_EQ(alice_init.get().exit_status, 0);
  EXPECT_EQ(carol_init.get().exit_status, 0);

  expect_output(bob.run({"accept"}), "nothing waiting\n");
  const std::string invited = "invited " + peer + "; they should run `accept`\n";
  expect_output(alice.run({"invite", peer}), invited);
  expect_output(carol.run({"invite", peer}), invited);
  // Two Welcomes wait; the newest is taken and the older one declined.
  expect_output(bob.run({"accept"}), "joined the conversation\n");
  auto carol_tag = std::async(std::launch::async, [&] { return delivery_tag(carol, "carol"); });
  EXPECT_EQ(delivery_tag(bob, peer), carol_tag.get());
  expect_output(bob.run({"accept"}), "nothing waiting\n");
  EXPECT_EQ(delivery_tag(bob, peer), delivery_tag(carol, "carol"));
}

}  // namespace
}  // namespace lumafen::test
