#pragma once
// Keeps the signals by which a user or the system ends a run (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) from taking effect for a while. No handler is
// installed: a signal that arrives meanwhile stays pending and takes its
// usual effect once the hold ends.
#include <signal.h>

namespace lumafen {

// The signals a hold keeps back.
sigset_t terminating_signals();

// Blocks the terminating signals in the calling thread for the object's
// lifetime. Threads started meanwhile inherit the block; the runtime starts
// its workers under one, so that while the command's thread holds them no
// thread of the process can take them.
class HeldSignals {
 public:
  HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  ~HeldSignals();

 private:
  sigset_t previous_;
};

}  // namespace lumafen
