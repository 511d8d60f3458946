#pragma once
// Runs lumafen under strace, which logs chosen system calls of every thread
// and tampers with one of them: a signal raised in the thread making it, or
// a delay before it starts, at its n-th call in that thread. So a test can
// place a signal or a pause at an exact point of a run.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "e2e/support/process.h"
#include "e2e/support/users.h"

namespace lumafen::test {

struct Trace {
  std::vector<std::string> syscalls;  // logged, e.g. {"fsync"}; execve always is
  std::string inject;                 // an `-e inject=` expression, e.g. "fsync:signal=SIGINT:when=2"
  std::filesystem::path log;          // with descriptors shown as their paths (-y)
  // The tracer runs as a grandchild (-D): the started process is lumafen
  // itself, and killing the tracer lets a delayed call go on at once.
  bool detached = false;
  // Only calls on standard output are logged and counted, whatever else a
  // build's libraries write in the same thread.
  bool standard_output_only = false;
};

// In a sanitizer build the leak check at a normal exit cannot run under a
// tracer and fails the run; a run a signal ends, or one let go, is spared.
std::unique_ptr<ChildProcess> start_traced(const User& user, const std::vector<std::string>& args,
                                           const Trace& trace);

// The logged calls of any of `syscalls` that the program's main thread
// made, in order, each as its line starts: "fsync(5</tmp/x/bob>) = 0". A
// call shows once it has begun, so a held one shows too.
std::vector<std::string> main_thread_calls(const std::filesystem::path& log, const std::vector<std::string>& syscalls);
// Until there are `count` of them or `timeout` passed.
std::vector<std::string> wait_for_calls(const std::filesystem::path& log, const std::vector<std::string>& syscalls,
                                        std::size_t count, std::chrono::milliseconds timeout);

// Lets the calls of a detached trace of `pid` that a delay holds go on now:
// the tracer is killed, which lets go of every thread.
void let_go(pid_t pid);

}  // namespace lumafen::test
