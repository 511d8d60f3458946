// The test relay as both test helpers start it ends with the test program
// that started it, even one that aborts before any destructor runs: a relay
// left behind would keep ctest's output pipe open and ctest waiting.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "e2e/support/process.h"
#include "relay/support/relay_process.h"

namespace lumafen::test {
namespace {

using namespace std::chrono_literals;

std::string describe(int status) {
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::string describe(const ProcessResult& r) {
  if (r.exit_status) return "exited " + std::to_string(*r.exit_status);
  if (r.signal) return "killed by signal " + std::to_string(*r.signal);
  return "still running";
}

// A running relay and the helper object that owns it.
struct Started {
  std::shared_ptr<void> owner;
  pid_t pid = -1;
  std::function<std::string()> terminate;  // SIGTERM through the helper; how it ended
};

struct Starter {
  const char* name;
  Started (*start)();
};

void PrintTo(const Starter& s, std::ostream* os) { *os << s.name; }

const Starter STARTERS[] = {
    {"ChildProcess",
     [] {
       auto p = std::make_shared<ChildProcess>(test_relay_binary(), std::vector<std::string>{"--port", "0"});
       if (!p->wait_for_out("\n", 60s)) throw std::runtime_error("test relay did not start: " + p->err());
       return Started{p, p->pid(), [p] {
                        p->send_signal(SIGTERM);
                        return describe(p->wait());
                      }};
     }},
    {"RelayProcess",
     [] {
       auto p = std::make_shared<testing::RelayProcess>();
       return Started{p, p->pid(), [p] { return describe(p->stop()); }};
     }},
};

class ChildLifetime : public ::testing::TestWithParam<Starter> {};

TEST_P(ChildLifetime, EndsWhenTheTestProgramAborts) {
  // The relay, orphaned, becomes this process's to reap.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // A test program that starts a relay and aborts.
    close(fds[0]);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const Started relay = GetParam().start();
    if (write(fds[1], &relay.pid, sizeof relay.pid) != sizeof relay.pid) _exit(1);
    std::abort();
  }
  close(fds[1]);
  pid_t relay = -1;
  const bool got_pid = read(fds[0], &relay, sizeof relay) == sizeof relay;
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  EXPECT_EQ(describe(status), "killed by signal " + std::to_string(SIGABRT));
  ASSERT_TRUE(got_pid) << "the program started no relay";

  // The kernel signals a dying parent's children before that parent can be
  // reaped, and a SIGKILL already sent outranks this SIGTERM; a relay that got
  // none would end on this one, exiting 0.
  ASSERT_EQ(kill(relay, SIGTERM), 0);
  ASSERT_EQ(waitpid(relay, &status, 0), relay);
  EXPECT_EQ(describe(status), "killed by signal " + std::to_string(SIGKILL));
}

TEST_P(ChildLifetime, OutlivesTheThreadThatStartedIt) {
  Started relay;
  pid_t thread_id = 0;
  std::thread([&] {
    relay = GetParam().start();
    thread_id = gettid();
  }).join();
  // join can return before the thread has fully ended, and the kernel sends a
  // parent's death signal only at that end: wait until the thread is gone.
  const auto task = std::filesystem::path("/proc/self/task") / std::to_string(thread_id);
  while (std::filesystem::exists(task)) std::this_thread::yield();

  EXPECT_EQ(relay.terminate(), "exited 0");
}

INSTANTIATE_TEST_SUITE_P(Starters, ChildLifetime, ::testing::ValuesIn(STARTERS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumafen::test
