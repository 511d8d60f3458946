/*
 * Builds the strace command line that runs lumafen with a user's arguments, logging the chosen
 * calls and, when asked, injecting a fault. To log only standard output it wraps strace in
 * /bin/sh, which adds that pipe's name. The log readers then keep only the main thread's matching
 * calls. let_go kills the tracer found in /proc.
 */
#include "e2e/support/strace.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace lumafen::test {

namespace {

std::string strace_binary() {
  const char* path = std::getenv("PATH");
  // With PATH unset, /usr/bin and /bin are searched; an empty entry means the current directory.
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/strace";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("strace is not installed (scripts/install-deps installs it)");
}

std::vector<std::string> strace_arguments(const User& user, const std::vector<std::string>& args,
                                          const Trace& trace) {
  // execve is always traced so that the log's first line is the run's own execve, which
  // main_thread_calls relies on.
  std::string traced = "execve";
  for (const auto& name : trace.syscalls) traced += "," + name;
  // -qq: no lines about threads ending, which would only crowd the log.
  std::vector<std::string> all = {"-f", "-qq", "-y", "-o", trace.log.string(), "-e", "trace=" + traced};
  if (!trace.inject.empty()) all.insert(all.end(), {"-e", "inject=" + trace.inject});
  if (trace.detached) all.push_back("-D");
  // The binary's own path keeps its execve in the log.
  if (trace.standard_output_only) all.insert(all.end(), {"-P", lumafen_binary()});
  all.insert(all.end(), {"--", lumafen_binary()});
  const auto own = user.arguments(args);
  all.insert(all.end(), own.begin(), own.end());
  if (!trace.standard_output_only) return all;
  // strace names a pipe "pipe:[inode]"; a shell learns which of them is the
  // standard output it hands over, then becomes strace.
  std::vector<std::string> shell = {"-c", R"sh(exec "$0" -P "$(readlink /proc/$$/fd/1)" "$@")sh", strace_binary()};
  shell.insert(shell.end(), all.begin(), all.end());
  return shell;
}

// The started program is the shell when it must add the pipe's -P, else strace itself.
std::string program_of(const Trace& trace) { return trace.standard_output_only ? "/bin/sh" : strace_binary(); }

}  // namespace

std::unique_ptr<ChildProcess> start_traced(const User& user, const std::vector<std::string>& args,
                                           const Trace& trace) {
  return std::make_unique<ChildProcess>(program_of(trace), strace_arguments(user, args, trace), user.options());
}

std::vector<std::string> main_thread_calls(const std::filesystem::path& log, const std::vector<std::string>& syscalls) {
  std::ifstream in(log);
  std::vector<std::string> calls;
  // The first line is the execve, made before any other thread exists.
  std::string main_tid;
  for (std::string line; std::getline(in, line);) {
    const auto gap = line.find(' ');
    if (gap == std::string::npos) continue;
    const std::string tid = line.substr(0, gap);
    // With -f each line starts with the thread id, and the first line's id is the main thread's.
    if (main_tid.empty()) main_tid = tid;
    if (tid != main_tid) continue;
    // Spaces after the id are skipped before the call name.
    const auto call = line.find_first_not_of(' ', gap);
    if (call == std::string::npos) continue;
    // Matching the name with "(" keeps "write" from matching "writev".
    for (const auto& name : syscalls)
      if (line.compare(call, name.size() + 1, name + "(") == 0) calls.push_back(line.substr(call));
  }
  return calls;
}

std::vector<std::string> wait_for_calls(const std::filesystem::path& log, const std::vector<std::string>& syscalls,
                                        std::size_t count, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  auto calls = main_thread_calls(log, syscalls);
  // Rereads the whole log every 10 ms; on timeout the shorter list returns and the caller checks
  // its size.
  while (calls.size() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    calls = main_thread_calls(log, syscalls);
  }
  return calls;
}

void let_go(pid_t pid) {
  pid_t tracer = 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // "TracerPid:" is 10 characters; stol skips the tab after it.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("TracerPid:")) tracer = static_cast<pid_t>(std::stol(line.substr(10)));
  // 0 when the traced run already ended; kill(0) would hit this process group.
  if (tracer > 0) kill(tracer, SIGKILL);
}

}  // namespace lumafen::test
