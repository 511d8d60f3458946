/*
 * Checks that HeldSignals blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT for its lifetime and then
 * restores the earlier mask. It also checks that the Runtime's workers run with all four blocked,
 * while the thread that builds the Runtime keeps its own mask.
 */
#include "common/held_signals.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <thread>

#include "common/runtime.h"

namespace lumafen {
namespace {

const int TERMINATING[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t current_mask() {
  sigset_t mask;
  // A null new set only reads the calling thread's mask without changing it.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

bool blocks_all(const sigset_t& mask) {
  for (int sig : TERMINATING)
    if (!sigismember(&mask, sig)) return false;
  return true;
}

// Only the four signals are compared; every other bit of the mask is ignored.
bool same_for_them(const sigset_t& a, const sigset_t& b) {
  for (int sig : TERMINATING)
    if (sigismember(&a, sig) != sigismember(&b, sig)) return false;
  return true;
}

// A signal that comes during the hold waits for its end; the test takes it
// before the hold ends, so that it does not end the test program.
TEST(HeldSignals, ASignalDuringTheHoldStaysPending) {
  const sigset_t before = current_mask();
  for (int sig : TERMINATING) {
    SCOPED_TRACE(sig);
    const HeldSignals held;
    EXPECT_TRUE(blocks_all(current_mask()));
    // The signal is sent to this thread itself, so only the held mask keeps it pending.
    ASSERT_EQ(pthread_kill(pthread_self(), sig), 0);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_TRUE(sigismember(&pending, sig));
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    // A zero timeout takes the pending signal at once or fails, so the test never blocks.
    const timespec no_wait{0, 0};
    EXPECT_EQ(sigtimedwait(&one, nullptr, &no_wait), sig);
  }
  EXPECT_TRUE(same_for_them(current_mask(), before)) << "the mask before the hold is back";
}

TEST(HeldSignals, TheRuntimesWorkersNeverTakeThem) {
  const sigset_t before = current_mask();
  Runtime runtime(2);
  EXPECT_TRUE(same_for_them(current_mask(), before)) << "the starting thread keeps its mask";
  EXPECT_TRUE(runtime.run_blocking([] { return blocks_all(current_mask()); }));
}

}  // namespace
}  // namespace lumafen
