#pragma once
// The test relay program as a process on 127.0.0.1, logging every request it
// answers, so a test sees which requests a run of lumafen made.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "e2e/support/process.h"

namespace lumafen::test {

class TestRelay {
 public:
  // Starts on a free port; the issuer key it makes is saved in `work_dir`
  // so that a restart serves the same key.
  explicit TestRelay(const std::filesystem::path& work_dir);
  ~TestRelay();

  int port() const { return port_; }
  std::string url() const;

  // Ends the process; afterwards nothing listens on the port.
  void stop();
  // A fresh relay with the same key on the same port: its queues and key
  // packages start empty.
  void restart();

  // "METHOD TARGET STATUS" for every request answered since the last start,
  // up to a request of the test's own made now, so that the lines of every
  // request answered before this call have arrived.
  std::vector<std::string> requests();
  // How many of them begin with `prefix`, e.g. "POST /v1/queue/".
  std::size_t count(const std::string& prefix);

 private:
  void start(int port);

  std::filesystem::path key_file_;
  int port_ = 0;
  std::size_t syncs_ = 0;  // own requests of the running process
  std::unique_ptr<ChildProcess> process_;
};

// 127.0.0.1 at `port`.
sockaddr_in loopback(int port);

// A port of 127.0.0.1 that nothing listens on.
int unused_port();

}  // namespace lumafen::test
