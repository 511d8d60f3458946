#pragma once
// Runs the built lumafen-test-relay as a child process and reads the port it
// prints when ready; the destructor ends it, and so does the end of the test
// program. Header-only so that other test directories can use it as well.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "testlib/fork_child.h"

extern char** environ;

namespace lumafen::testing {

class RelayProcess {
 public:
  explicit RelayProcess(std::vector<std::string> args = {},
                        std::string binary = std::string(LUMAFEN_BINARY_DIR) +
                                             "/tools/lumafen-test-relay") {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<char*> argv;
    argv.push_back(binary.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
      // Forked rather than spawned so that it ends with this process, should
      // the test abort before the destructor runs.
      pid_ = fork_child([&] {
        // Only async-signal-safe calls from here on.
        if (dup2(out[1], STDOUT_FILENO) < 0) _exit(127);
        // The forking thread's signal mask is not the caller's: none blocked.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(binary.c_str(), argv.data(), environ);
      });
    } catch (...) {
      close(out[0]);
      close(out[1]);
      throw;
    }
    close(out[1]);
    // The first line is the port; the relay accepts connections from then on.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    port_ = line.empty() ? -1 : std::stoi(line);
    if (port_ <= 0) {
      const int status = stop();
      if (WIFEXITED(status) && WEXITSTATUS(status) == 127) throw std::runtime_error("cannot start " + binary);
      throw std::runtime_error("test relay printed no port");
    }
  }
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;
  ~RelayProcess() { stop(); }

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // SIGTERM and wait; returns the exit status.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = st;
    return st;
  }

 private:
  pid_t pid_ = -1;
  int port_ = -1;
  int status_ = 0;
};

}  // namespace lumafen::testing
