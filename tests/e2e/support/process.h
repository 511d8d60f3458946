#pragma once
// Runs a program as a child process with a chosen environment and standard
// descriptors, and collects what it wrote and how it ended.
#include <optional>
#include <string>
#include <vector>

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

ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// The built lumafen binary.
std::string lumafen_binary();

}  // namespace lumafen::test
