#pragma once
// Forks the children a test starts so that they end with the test program:
// one left behind by a test that aborted would keep ctest's output pipe open,
// and ctest waiting for it.
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace lumafen::testing {

namespace fork_detail {

// PR_SET_PDEATHSIG fires when the thread that forked ends, not the process,
// so every fork happens on this one thread, which never ends: a child started
// from a short-lived thread outlives that thread.
class ForkThread {
 public:
  explicit ForkThread(ForkThread* inherited) : inherited_(inherited) {}

  pid_t owner() const { return owner_; }

  pid_t fork_child(const std::function<void()>& in_child) {
    std::lock_guard one_at_a_time(calls_);
    if (!started_) {
      std::thread([this] { serve(); }).detach();
      started_ = true;
    }
    std::unique_lock lock(mu_);
    job_ = &in_child;
    wake_.notify_all();
    wake_.wait(lock, [this] { return job_ == nullptr; });
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(error_));
    return pid_;
  }

 private:
  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return job_ != nullptr; });
      const pid_t parent = getpid();
      pid_ = fork();
      if (pid_ == 0) {
        // A parent that ended before the request took effect sends nothing.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        (*job_)();
        _exit(127);
      }
      error_ = errno;
      job_ = nullptr;
      wake_.notify_all();
    }
  }

  const pid_t owner_ = getpid();
  ForkThread* const inherited_;  // kept reachable: a fork of the program copies it without its thread
  std::mutex calls_;
  bool started_ = false;
  std::mutex mu_;
  std::condition_variable wake_;
  const std::function<void()>* job_ = nullptr;
  pid_t pid_ = -1;
  int error_ = 0;
};

}  // namespace fork_detail

// Forks a child that runs `in_child`, which must exec or _exit and call only
// async-signal-safe functions; the child gets SIGKILL when this process ends.
// Returns the child's pid.
inline pid_t fork_child(const std::function<void()>& in_child) {
  static std::atomic<fork_detail::ForkThread*> current{nullptr};
  auto* thread = current.load();
  if (thread == nullptr || thread->owner() != getpid()) {
    auto* fresh = new fork_detail::ForkThread(thread);  // lives as long as the process
    if (current.compare_exchange_strong(thread, fresh)) {
      thread = fresh;
    } else {
      delete fresh;  // another thread made one first; `thread` is now that one
    }
  }
  return thread->fork_child(in_child);
}

}  // namespace lumafen::testing
