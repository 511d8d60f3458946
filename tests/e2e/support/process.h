#pragma once
// Runs a program as a child process with a chosen environment and standard
// descriptors, and collects what it wrote and how it ended: all at once with
// run_process, or while it runs with ChildProcess.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace lumafen::test {

enum class Fd {
  Pipe,        // captured
  Closed,      // closed in the child before exec
  BrokenPipe,  // a pipe whose reading end is already gone
};

struct ProcessOptions {
  std::vector<std::string> env;  // "NAME=value"; nothing else is inherited
  Fd in = Fd::Closed;
  Fd out = Fd::Pipe;
  Fd err = Fd::Pipe;
  // RLIMIT_STACK in the child, which is also the size of every new thread's stack.
  std::optional<unsigned long long> stack_limit;
};

struct ProcessResult {
  std::optional<int> exit_status;  // when it exited
  std::optional<int> signal;       // when a signal ended it
  std::string out;
  std::string err;
};

// A started child whose standard output and error are read by a thread of
// this process as they arrive. The destructor kills and reaps a child that
// is still running, so a failed test leaves no process behind; a test program
// that ends without destructors (an abort) takes its children with it.
class ChildProcess {
 public:
  using Output = std::function<bool(const std::string& out, const std::string& err)>;

  ChildProcess(const std::string& path, const std::vector<std::string>& args, const ProcessOptions& options = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // What arrived so far.
  std::string out() const;
  std::string err() const;

  // Waits until `done` holds for what arrived so far, the child closed both
  // streams, or `timeout` passed; returns whether `done` held.
  bool wait_for(const Output& done, std::chrono::milliseconds timeout);
  // Until standard output (or error) holds `text` at least `times` times.
  bool wait_for_out(const std::string& text, std::chrono::milliseconds timeout, std::size_t times = 1);
  bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout, std::size_t times = 1);

  void send_signal(int sig);
  // Reads both streams to their end and reaps the child.
  ProcessResult wait();

 private:
  void read_streams(int out_fd, int err_fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  ProcessResult ended_;  // how it ended, once reaped
  mutable std::mutex mu_;
  std::condition_variable arrived_;
  std::string out_, err_;
  bool streams_closed_ = false;
  std::thread reader_;
};

// Occurrences of `needle` in `haystack`, not overlapping.
std::size_t count_of(const std::string& haystack, const std::string& needle);

ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// The built lumafen binary and the test relay program.
std::string lumafen_binary();
std::string test_relay_binary();

}  // namespace lumafen::test
