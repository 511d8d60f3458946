// Several runs on one session directory at once: they take turns through a
// lock on the directory, each reading, changing and saving the session in
// its turn, so none writes back what another has moved on from.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "e2e/support/cutting_proxy.h"
#include "e2e/support/process.h"
#include "e2e/support/strace.h"
#include "e2e/support/test_relay.h"
#include "e2e/support/users.h"

namespace lumafen::test {
namespace {

using namespace std::chrono_literals;

constexpr auto WAIT = 60s;  // for what must come; generous for sanitizer builds
const std::string WAITING = "waiting for another lumafen run on this session\n";
const std::vector<std::string> SESSION_FILES = {"session.json", "state.lumafen"};

void expect_output(const ProcessResult& r, const std::string& out) {
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
}

// Standard error that holds nothing but waiting lines.
bool only_waiting(const std::string& err) { return count_of(err, "\n") == count_of(err, WAITING); }

// The lock a run takes, held by the test.
class DirLock {
 public:
  explicit DirLock(const User& user) : fd_(open(user.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock " << user.dir;
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  ~DirLock() { release(); }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string numbered(const std::string& who, int i) { return who + " " + std::to_string(i); }

// `user` sends "`who` 1" to "`who` `count`", one run each.
std::vector<ProcessResult> send_numbered(const User& user, const std::string& who, int count) {
  std::vector<ProcessResult> runs;
  for (int i = 1; i <= count; ++i) runs.push_back(user.run({"send", numbered(who, i)}));
  return runs;
}

std::string received_numbered(const std::string& who, int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "< " + numbered(who, i) + "\n";
  return out;
}

// A watch that saved back the session it read at its start would undo the
// sends made beside it from the same directory; each poll starts from what
// they saved.
TEST(SharedSession, SendsBesideAWatchOnTheSameSessionAllArriveOnce) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  const auto [alice, bob] = start_conversation(scratch, relay.url());
  constexpr int COUNT = 20;

  auto watch = bob.start({"watch", "--interval", "1"});
  ASSERT_TRUE(watch->wait_for_out("watching as bob (ctrl-c to stop)\n", WAIT)) << watch->err();
  auto bob_sends = std::async(std::launch::async, [&] { return send_numbered(bob, "bob", COUNT); });
  const auto alice_sends = send_numbered(alice, "alice", COUNT);
  const std::pair<std::string, std::vector<ProcessResult>> senders[] = {{"alice", alice_sends},
                                                                         {"bob", bob_sends.get()}};
  for (const auto& [who, sends] : senders) {
    for (std::size_t i = 0; i < sends.size(); ++i) {
      SCOPED_TRACE(numbered(who, static_cast<int>(i + 1)));
      EXPECT_EQ(sends[i].exit_status, 0) << sends[i].err;
      EXPECT_EQ(sends[i].out, "sent\n");
      EXPECT_TRUE(only_waiting(sends[i].err)) << sends[i].err;
    }
  }

  EXPECT_TRUE(watch->wait_for_out(received_numbered("alice", COUNT), WAIT)) << watch->out();
  watch->send_signal(SIGINT);
  const auto watched = watch->wait();
  EXPECT_EQ(watched.signal, SIGINT);
  EXPECT_EQ(watched.out, "watching as bob (ctrl-c to stop)\n" + received_numbered("alice", COUNT));
  EXPECT_TRUE(only_waiting(watched.err)) << "no failed poll: " << watched.err;

  expect_output(alice.run({"recv"}), received_numbered("bob", COUNT));
  // The watch left the session where the sends had brought it.
  expect_output(bob.run({"send", "after the watch"}), "sent\n");
  expect_output(alice.run({"recv"}), "< after the watch\n");
  EXPECT_EQ(session_entries(alice), SESSION_FILES);
  EXPECT_EQ(session_entries(bob), SESSION_FILES);
}

TEST(SharedSession, TwoRecvAtOnceShowEachTextOnce) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  const auto [alice, bob] = start_conversation(scratch, relay.url());
  // Each round starts both runs together, so their key derivations and
  // fetches overlap.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> sent;
    for (int i = 1; i <= 3; ++i) {
      sent.push_back("round " + std::to_string(round) + " text " + std::to_string(i));
      expect_output(alice.run({"send", sent.back()}), "sent\n");
    }
    auto first = bob.start({"recv"});
    auto second = bob.start({"recv"});
    std::vector<std::string> shown;
    for (const auto& r : {first->wait(), second->wait()}) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_TRUE(only_waiting(r.err)) << r.err;
      for (const auto& line : lines_of(r.out)) {
        if (line.starts_with("< ")) {
          shown.push_back(line.substr(2));
        } else {
          EXPECT_EQ(r.out, "nothing waiting\n");
        }
      }
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, sent) << "every text by exactly one of the two";
  }
  expect_output(bob.run({"recv"}), "nothing waiting\n");
  EXPECT_EQ(session_entries(bob), SESSION_FILES);
}

TEST(SharedSession, ARunWaitsForTheLockAndSaysSoOnce) {
  TempDir scratch;
  User bob{scratch / "bob", "bob's secret", "http://127.0.0.1:" + std::to_string(unused_port())};
  ASSERT_EQ(bob.run({"init", "bob", "--packages", "1"}).exit_status, 1)
      << "the session is saved before the relay fails";

  DirLock lock(bob);
  auto status = bob.start({"status"});
  EXPECT_TRUE(status->wait_for_err(WAITING, WAIT)) << status->err();
  EXPECT_FALSE(status->wait_for_out("account:", 2s)) << "status read the session while it was locked";
  lock.release();

  const auto r = status->wait();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "account:      bob\nconversation: none\n");
  EXPECT_EQ(r.err, WAITING);
  EXPECT_EQ(session_entries(bob), SESSION_FILES);
}

// watch takes the lock for every poll's local work, not once for the run.
TEST(SharedSession, EachPollOfAWatchTakesTheLock) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  const auto [alice, bob] = start_conversation(scratch, relay.url());
  auto watch = bob.start({"watch", "--interval", "1"});
  expect_output(alice.run({"send", "before"}), "sent\n");
  ASSERT_TRUE(watch->wait_for_out("< before\n", WAIT)) << watch->out() << watch->err();

  DirLock lock(bob);
  expect_output(alice.run({"send", "while locked"}), "sent\n");
  // The next poll either waits or, without a lock, shows the text at once.
  EXPECT_TRUE(watch->wait_for(
      [](const std::string& out, const std::string& err) {
        return count_of(err, WAITING) > 0 || count_of(out, "< while locked\n") > 0;
      },
      WAIT));
  EXPECT_EQ(count_of(watch->err(), WAITING), 1u) << watch->err();
  EXPECT_FALSE(watch->wait_for_out("< while locked\n", 2s)) << "a poll handled the text while the session was locked";
  lock.release();
  EXPECT_TRUE(watch->wait_for_out("< while locked\n", WAIT)) << watch->out();

  watch->send_signal(SIGINT);
  const auto r = watch->wait();
  EXPECT_EQ(r.out, "watching as bob (ctrl-c to stop)\n< before\n< while locked\n");
  EXPECT_EQ(r.err, WAITING) << "one line for the one wait";
  EXPECT_EQ(session_entries(bob), SESSION_FILES);
}

// A poll waiting for the relay's answer holds no lock: a send from the same
// session goes through meanwhile, without waiting.
TEST(SharedSession, AWatchWaitingOnTheRelayLeavesTheSessionFree) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  CuttingProxy proxy(relay.port());
  const auto [alice, bob] = start_conversation(scratch, relay.url());
  User watching_bob = bob;
  watching_bob.relay = proxy.url();

  proxy.arm("GET /v1/queue/", Cut::Hold);
  auto watch = watching_bob.start({"watch", "--interval", "1"});
  ASSERT_TRUE(proxy.wait_cut(WAIT)) << watch->err();
  expect_output(bob.run({"send", "while the watch waits"}), "sent\n");
  proxy.release();

  expect_output(alice.run({"send", "after"}), "sent\n");
  EXPECT_TRUE(watch->wait_for_out("< after\n", WAIT)) << watch->out();
  watch->send_signal(SIGINT);
  const auto r = watch->wait();
  EXPECT_EQ(r.out, "watching as bob (ctrl-c to stop)\n< after\n");
  EXPECT_EQ(r.err, "");
  expect_output(alice.run({"recv"}), "< while the watch waits\n");
}

// A run holds the lock of the directory it opened; one that saved into a
// directory moved away meanwhile, while a copy took its place, must not
// count its message as sent: the copy's runs go on from the same generation.
TEST(SharedSession, ASendWhoseDirectoryWasReplacedMeanwhileLosesNoSentText) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  const auto [alice, bob] = start_conversation(scratch, relay.url());

  // Held in its turn at the start of its save, before its temp file exists.
  const Trace trace{{"unlink", "unlinkat"}, "unlink,unlinkat:delay_enter=120s:when=1", scratch / "held.trace", true};
  auto held = start_traced(alice, {"send", "from the moved directory"}, trace);
  const auto calls = wait_for_calls(trace.log, trace.syscalls, 1, WAIT);
  ASSERT_EQ(calls.size(), 1u) << held->err();
  ASSERT_NE(calls[0].find("state.lumafen.tmp\""), std::string::npos) << "held at " << calls[0];

  const auto moved = scratch / "alice.moved";
  std::filesystem::rename(alice.dir, moved);
  std::filesystem::copy(moved, alice.dir, std::filesystem::copy_options::recursive);
  const auto beside = alice.run({"send", "from the copy"});
  EXPECT_EQ(beside.out, "sent\n") << beside.err;
  let_go(held->pid());
  const auto r = held->wait();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: State(\"session directory was replaced during this run\")\n");

  std::vector<std::string> sent;
  if (beside.out == "sent\n") sent.push_back("from the copy");
  if (r.out == "sent\n") sent.push_back("from the moved directory");
  const auto received = bob.run({"recv"});
  EXPECT_EQ(received.exit_status, 0) << received.err;
  std::vector<std::string> shown;
  for (const auto& line : lines_of(received.out))
    if (line.starts_with("< ")) shown.push_back(line.substr(2));
  std::sort(shown.begin(), shown.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(shown, sent) << "every text whose send said sent, once";
  expect_output(alice.run({"send", "after"}), "sent\n");
  expect_output(bob.run({"recv"}), "< after\n");
}

// A poll handles what it fetched against the conversation it fetched for,
// even when another run started a new conversation meanwhile.
TEST(SharedSession, APollOverlappingANewConversationShowsWhatItFetched) {
  TempDir scratch;
  TestRelay relay(scratch.path());
  CuttingProxy proxy(relay.port());
  User carol{scratch / "carol", "carol's secret", relay.url()};
  auto carol_init = std::async(std::launch::async, [&] { return carol.run({"init", "carol", "--packages", "1"}); });
  const auto [alice, bob] = start_conversation(scratch, relay.url());
  ASSERT_EQ(carol_init.get().exit_status, 0);
  expect_output(bob.run({"send", "held"}), "sent\n");

  User watching_alice = alice;
  watching_alice.relay = proxy.url();
  proxy.arm("GET /v1/queue/", Cut::Hold);
  auto watch = watching_alice.start({"watch", "--interval", "1"});
  ASSERT_TRUE(proxy.wait_cut(WAIT)) << watch->err();
  expect_output(alice.run({"invite", "carol"}), "invited carol; they should run `accept`\n");
  proxy.release();
  EXPECT_TRUE(watch->wait_for_out("< held\n", WAIT)) << watch->out() << watch->err();

  // The new conversation is the current one for the watch too.
  expect_output(carol.run({"accept"}), "joined the conversation\n");
  expect_output(carol.run({"send", "in the new conversation"}), "sent\n");
  EXPECT_TRUE(watch->wait_for_out("< in the new conversation\n", WAIT)) << watch->out() << watch->err();
  watch->send_signal(SIGINT);
  const auto r = watch->wait();
  EXPECT_EQ(r.out, "watching as alice (ctrl-c to stop)\n< held\n< in the new conversation\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(session_entries(alice), SESSION_FILES);
}

}  // namespace
}  // namespace lumafen::test
