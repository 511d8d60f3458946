// watch as the built binary runs it: its polls, their failures on standard
// error, a relay that goes away and comes back, and SIGINT.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "e2e/support/process.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/users.h"

namespace lumafen::test {
namespace {

using namespace std::chrono_literals;

constexpr auto WAIT = 60s;  // for what must come; generous for sanitizer builds
const std::string NO_CONVERSATION = "! local state: no conversation yet\n";

// Ends the loop the only way it ends.
ProcessResult interrupt(ChildProcess& watch) {
  watch.send_signal(SIGINT);
  return watch.wait();
}

void expect_interrupted(const ProcessResult& r) {
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(r.exit_status, std::nullopt);
}

TEST(Watch, WithoutAConversationEveryPollFailsOnStandardError) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  User alice{scratch / "alice", "correct horse", "http://127.0.0.1:" + std::to_string(unused_port())};
  ASSERT_EQ(alice.run({"init", "alice"}).exit_status, 1) << "the session is saved before the relay fails";
  alice.relay = relay.url();
  const std::string first = "watching as alice (ctrl-c to stop)\n";

  auto back_to_back = alice.start({"watch", "--interval", "0"});
  auto each_second = alice.start({"watch", "--interval", "1"});
  auto longest = alice.start({"watch", "--interval", "18446744073709551615"});
  auto expect_only_failures = [&](const ProcessResult& r) {
    expect_interrupted(r);
    EXPECT_EQ(r.out, first);
    EXPECT_EQ(count_of(r.err, "\n"), count_of(r.err, NO_CONVERSATION)) << r.err;
  };

  EXPECT_TRUE(back_to_back->wait_for_err(NO_CONVERSATION, WAIT, 50));
  expect_only_failures(interrupt(*back_to_back));

  // Polls back to back would give thousands of lines in this time.
  ASSERT_TRUE(each_second->wait_for_err(NO_CONVERSATION, WAIT));
  std::this_thread::sleep_for(2500ms);
  const std::size_t polls = count_of(each_second->err(), NO_CONVERSATION);
  EXPECT_GE(polls, 2u);
  EXPECT_LE(polls, 4u) << "a second's sleep after each poll";
  expect_only_failures(interrupt(*each_second));

  // The first poll at once, then a sleep that outlasts the test.
  EXPECT_TRUE(longest->wait_for_err(NO_CONVERSATION, WAIT));
  EXPECT_FALSE(longest->wait_for_err(NO_CONVERSATION, 1s, 2));
  const auto r = interrupt(*longest);
  expect_only_failures(r);
  EXPECT_EQ(count_of(r.err, NO_CONVERSATION), 1u);

  // One connect each; the polls fail before any request.
  EXPECT_EQ(relay.requests(), std::vector<std::string>(3, "GET /v1/tokens/public-key 200"));
}

TEST(Watch, PrintsTextsAndGoesOnAcrossARelayRestart) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  const auto [alice, bob] = start_conversation(scratch, relay.url());

  auto watch = bob.start({"watch", "--interval", "1"});
  ASSERT_TRUE(watch->wait_for_out("watching as bob (ctrl-c to stop)\n", WAIT));
  ASSERT_EQ(alice.run({"send", "hi"}).exit_status, 0);
  ASSERT_EQ(alice.run({"send", "there"}).exit_status, 0);
  EXPECT_TRUE(watch->wait_for_out("< there\n", WAIT)) << watch->out();

  relay.stop();
  const std::string failed = "! relay: collect failed: ";
  EXPECT_TRUE(watch->wait_for_err(failed, WAIT, 2)) << watch->err();

  relay.restart();
  ASSERT_EQ(alice.run({"send", "back again"}).exit_status, 0);
  EXPECT_TRUE(watch->wait_for_out("< back again\n", WAIT)) << watch->out();
  // Only alice's send fetched the issuer key from the new relay: the watch
  // kept its relay client.
  EXPECT_EQ(relay.count("GET /v1/tokens/public-key"), 1u);

  const auto r = interrupt(*watch);
  expect_interrupted(r);
  EXPECT_EQ(r.out, "watching as bob (ctrl-c to stop)\n< hi\n< there\n< back again\n");
  EXPECT_GE(count_of(r.err, failed), 2u);
  EXPECT_EQ(count_of(r.err, "\n"), count_of(r.err, failed)) << r.err;
}

}  // namespace
}  // namespace lumafen::test
