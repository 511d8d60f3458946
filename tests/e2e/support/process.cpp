/*
 * Starts a program as a child, with its argv and environment built before the fork, descriptors 0
 * to 2 redirected or closed, and signal state reset. A reader thread appends the child's output
 * and error to strings under `mu_` and wakes waiters through `arrived_`. wait joins that thread
 * before reaping, so its result holds everything the child wrote. The destructor kills and reaps a
 * child not yet reaped.
 */
#include "e2e/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testlib/fork_child.h"

namespace lumafen::test {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  return {fds[0], fds[1]};
}

// Setting -1 makes a second close of the same variable do nothing.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
  // Everything is built before the fork, where only async-signal-safe calls may follow; `argv`
  // points into `argv_store`, which outlives the exec.
  std::vector<std::string> argv_store = {path};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = options.env;
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Child descriptor number -> what it becomes (-1: closed).
  Pipe pipes[3];
  // `child_fd[n]` is the parent's descriptor that becomes the child's descriptor n.
  int child_fd[3] = {-1, -1, -1};
  const Fd modes[3] = {options.in, options.out, options.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (modes[fd] == Fd::Closed) continue;
    pipes[fd] = make_pipe();
    child_fd[fd] = fd == 0 ? pipes[fd].read : pipes[fd].write;
    // For standard input the writing end goes, so the child reads the end at once; for output and
    // error the reading end goes, so writes fail.
    if (modes[fd] == Fd::BrokenPipe) close_fd(fd == 0 ? pipes[fd].write : pipes[fd].read);
  }

  // The child ends with this process too, should the test abort before the
  // destructor runs.
  pid_ = testing::fork_child([&] {
    // Only async-signal-safe calls from here on.
    int moved[3];
    for (int fd = 0; fd < 3; ++fd) {
      // Copies at 10 or above keep dup2 onto 0 to 2 from overwriting a pipe end that itself got
      // number 0, 1 or 2; the close-on-exec flag drops the copies at exec.
      moved[fd] = child_fd[fd] < 0 ? -1 : fcntl(child_fd[fd], F_DUPFD_CLOEXEC, 10);
      if (child_fd[fd] >= 0 && moved[fd] < 0) _exit(127);
    }
    for (int fd = 0; fd < 3; ++fd) {
      if (moved[fd] < 0) {
        close(fd);
      } else if (dup2(moved[fd], fd) < 0) {
        _exit(127);
      }
    }
    // Closes every other inherited descriptor, the moved copies included.
    close_range(3, ~0U, 0);
    // The test program may block or ignore signals; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigaction(SIGINT, &by_default, nullptr);
    sigaction(SIGPIPE, &by_default, nullptr);
    if (options.stack_limit) {
      const rlimit limit{*options.stack_limit, *options.stack_limit};
      if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(127);
    }
    execve(path.c_str(), argv.data(), envp.data());
  });

  // Keep only the parent's reading ends of captured output; the child's
  // standard input sees its end at once.
  for (auto& p : pipes) close_fd(p.write);
  close_fd(pipes[0].read);
  // A stream that is not captured gets -1 here: Closed never had a pipe and BrokenPipe's reading
  // end is already closed.
  const int out_fd = options.out == Fd::Pipe ? pipes[1].read : -1;
  const int err_fd = options.err == Fd::Pipe ? pipes[2].read : -1;
  reader_ = std::thread([this, out_fd, err_fd] { read_streams(out_fd, err_fd); });
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    // wait joins the reader and reaps, so no zombie or thread outlives the object.
    kill(pid_, SIGKILL);
    wait();
  }
}

// Reads both pipes until each reaches its end.
void ChildProcess::read_streams(int out_fd, int err_fd) {
  // poll ignores negative descriptors, so a stream that is not captured never reports.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out_, &err_};
  // With neither stream captured the loop is skipped and `streams_closed_` is set at once.
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard lock(mu_);
        sinks[i]->append(buf, static_cast<std::size_t>(n));
        arrived_.notify_all();
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  std::lock_guard lock(mu_);
  streams_closed_ = true;
  arrived_.notify_all();
}

std::string ChildProcess::out() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::string ChildProcess::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

bool ChildProcess::wait_for(const Output& done, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Also returns early when both streams closed; the result is `done` on the final text, not
  // whether a wakeup came.
  arrived_.wait_for(lock, timeout, [&] { return done(out_, err_) || streams_closed_; });
  return done(out_, err_);
}

bool ChildProcess::wait_for_out(const std::string& text, std::chrono::milliseconds timeout, std::size_t times) {
  return wait_for([&](const std::string& out, const std::string&) { return count_of(out, text) >= times; },
                  timeout);
}

bool ChildProcess::wait_for_err(const std::string& text, std::chrono::milliseconds timeout, std::size_t times) {
  return wait_for([&](const std::string&, const std::string& err) { return count_of(err, text) >= times; },
                  timeout);
}

void ChildProcess::send_signal(int sig) {
  // Once reaped the pid may belong to another process, so no signal goes then.
  if (!reaped_) kill(pid_, sig);
}

ProcessResult ChildProcess::wait() {
  // Joining first means both streams were read to their end before the child is reaped.
  if (reader_.joinable()) reader_.join();
  if (!reaped_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0)
      if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    reaped_ = true;
    // Exactly one of the two fields gets a value, as status says exit or signal.
    if (WIFEXITED(status)) ended_.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended_.signal = WTERMSIG(status);
  }
  ProcessResult result = ended_;
  result.out = out();
  result.err = err();
  return result;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  // An empty needle would match at every position without advancing, so it counts as 0.
  if (needle.empty()) return 0;
  // The search resumes past each match, so "aaaa" holds "aa" twice.
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  // The temporary's destructor runs after wait has reaped, so it kills nothing.
  return ChildProcess(path, args, options).wait();
}

// `LUMAFEN_BINARY_DIR` is a string literal joined to the suffix at compile time.
std::string lumafen_binary() { return LUMAFEN_BINARY_DIR "/lumafen"; }
std::string test_relay_binary() { return LUMAFEN_BINARY_DIR "/tools/lumafen-test-relay"; }

}  // namespace lumafen::test
