#include "common/held_signals.h"

#include <pthread.h>

#include <initializer_list>

namespace lumafen {

sigset_t terminating_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

HeldSignals::HeldSignals() {
  const sigset_t held = terminating_signals();
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

// A signal that came meanwhile is delivered here, before this returns.
HeldSignals::~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace lumafen
