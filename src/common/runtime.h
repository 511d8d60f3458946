#pragma once
// The process's asynchronous runtime: an asio io_context driven by a pool of
// worker threads. The command's own thread hands blocking work (HTTP requests,
// timers) to the workers and waits for the result.
#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

namespace lumafen {

class Runtime {
 public:
  // Starts `threads` workers at once (0 means one per available processor),
  // each with the terminating signals blocked for good.
  explicit Runtime(unsigned threads = 0);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::io_context& context() { return io_; }
  std::size_t worker_count() const { return workers_.size(); }

  // Runs f on a worker thread and blocks the caller until it is done.
  template <class F>
  std::invoke_result_t<F> run_blocking(F&& f) {
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::forward<F>(f));
    auto fut = task.get_future();
    asio::post(io_, [&task] { task(); });
    return fut.get();
  }

  // Waits on a runtime timer for the given number of seconds.
  void sleep_seconds(std::uint64_t seconds);
  // What the timer of sleep_seconds is set to: the wait, cut to a length
  // that the clock can still add to now.
  static std::chrono::steady_clock::duration timer_duration(std::uint64_t seconds);

  // Stops the workers and joins every one of them; idempotent.
  void stop();

  static unsigned default_threads();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
};

}  // namespace lumafen
