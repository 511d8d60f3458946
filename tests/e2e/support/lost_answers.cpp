/*
 * Drives a lumafen run through the cutting proxy so that the relay carries out a request while the
 * run never hears its answer. run_with_loss arms the proxy, starts the run with the proxy as its
 * relay, and checks how the run ended. killer is the proxy's after-relay callback: it kills the
 * run after the relay acted and before the proxy answers.
 */
#include "e2e/support/lost_answers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace lumafen::test {

namespace {

using namespace std::chrono_literals;

constexpr auto WAIT = 60s;  // for what must come; generous for sanitizer builds

// Whether `pid` is gone or only waits to be reaped.
bool dead(pid_t pid) {
  // A missing stat file means the process is gone altogether.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return true;
  // The state field comes after the last ')', since a command name may itself hold ')'; "7 (a) b)
  // Z 1" gives "Z".
  const auto paren = content.rfind(')');
  return paren == std::string::npos || content.substr(paren + 2, 1) == "Z";
}

}  // namespace

std::function<void()> killer(std::shared_ptr<std::atomic<pid_t>> victim) {
  // The pid is stored only once start returns, which may be after the proxy is already calling
  // back, so the callback spins until it is set.
  return [victim] {
    while (victim->load() == 0) std::this_thread::sleep_for(1ms);
    kill(victim->load(), SIGKILL);
    // The callback waits until the run is dead, so the proxy's answer that follows cannot reach a
    // run still alive.
    const auto until = std::chrono::steady_clock::now() + WAIT;
    while (!dead(victim->load()) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  };
}

void run_with_loss(CuttingProxy& proxy, const User& user, const std::vector<std::string>& args,
                   const std::string& prefix, const Loss& loss, const std::string& error_start) {
  auto victim = std::make_shared<std::atomic<pid_t>>(0);
  // Armed before the run starts so that its first matching request is the one caught.
  proxy.arm(prefix, loss.cut, loss.kill ? killer(victim) : std::function<void()>{});
  User through_proxy = user;
  through_proxy.relay = proxy.url();
  auto run = through_proxy.start(args);
  *victim = run->pid();
  EXPECT_TRUE(proxy.wait_cut(WAIT)) << "no " << prefix << " reached the relay";
  const auto r = run->wait();
  // Disarmed once the run ended, so a cut that was never claimed cannot spoil a later run.
  proxy.disarm();
  EXPECT_EQ(r.out, "");
  if (loss.kill) {
    EXPECT_EQ(r.signal, SIGKILL) << r.err;
  } else {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.err.starts_with(error_start)) << r.err;
  }
}

std::size_t relayed_with(const CuttingProxy& proxy, const std::string& prefix, const std::string& status) {
  std::size_t n = 0;
  // The leading space in " " + status keeps "201" from matching a line that ends in "1201".
  for (const auto& line : proxy.relayed()) n += line.starts_with(prefix) && line.ends_with(" " + status);
  return n;
}

}  // namespace lumafen::test
