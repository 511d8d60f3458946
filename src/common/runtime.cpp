#include "common/runtime.h"

#include <asio/steady_timer.hpp>

#include "common/held_signals.h"

#include <chrono>
#include <sched.h>

namespace lumafen {

unsigned Runtime::default_threads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw ? hw : 1;
}

Runtime::Runtime(unsigned threads) : guard_(asio::make_work_guard(io_)) {
  if (threads == 0) threads = default_threads();
  workers_.reserve(threads);
  // The workers never take a terminating signal, so that a hold on the
  // command's thread keeps it from the whole process; without a hold it
  // still ends the process through the command's thread.
  const HeldSignals workers_never_take_them;
  try {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { io_.run(); });
  } catch (...) {
    // Join the workers already started, or their joinable threads would
    // terminate the process before the caller sees why.
    stop();
    throw;
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

std::chrono::steady_clock::duration Runtime::timer_duration(std::uint64_t seconds) {
  // The timer adds the wait to now in nanoseconds: beyond about 292 years
  // that overflows into the past and the timer fires at once. Far-future
  // waits are cut to some 136 years instead.
  constexpr std::uint64_t max_seconds = std::uint64_t{1} << 32;
  return std::chrono::seconds(seconds > max_seconds ? max_seconds : seconds);
}

void Runtime::sleep_seconds(std::uint64_t seconds) {
  asio::steady_timer timer(io_);
  timer.expires_after(timer_duration(seconds));
  std::promise<void> done;
  timer.async_wait([&done](const asio::error_code&) { done.set_value(); });
  done.get_future().wait();
}

}  // namespace lumafen
