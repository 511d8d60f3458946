/*
 * Runs the test relay as a child process and reads the port it bound from the first line of its
 * output. The relay logs each request on standard error, and requests() makes that log complete:
 * it sends a sync GET and waits until the sync's own line has shown up. restart stops the relay
 * and starts it again on the same port with the key saved at the first start.
 */
#include "e2e/support/test_relay.h"

#include <chrono>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumafen::test {

namespace {

using namespace std::chrono_literals;

constexpr char SYNC_PATH[] = "/v1/queue/e2e-sync";

// One GET with the connection closed after the answer; true once answered.
bool get(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = loopback(port);
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // A single send; a partial one counts as failure.
  ok = ok && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  char buf[1024];
  // The answer is drained and discarded until the relay closes.
  while (ok) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
  }
  close(fd);
  return ok;
}

}  // namespace

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int unused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot find a free port");
  // Once closed, the port is free but not reserved.
  close(fd);  // bound but never listening: nothing answers there
  return ntohs(addr.sin_port);
}

TestRelay::TestRelay(const std::filesystem::path& work_dir) : key_file_(work_dir / "issuer-key.pem") {
  start(0);
}

TestRelay::~TestRelay() { stop(); }

std::string TestRelay::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TestRelay::start(int port) {
  std::vector<std::string> args = {"--port", std::to_string(port), "--log"};
  if (port == 0) {
    // The first start saves the relay's key, and a restart loads it, so the relay keeps the same
    // key across restarts.
    args.insert(args.end(), {"--save-key", key_file_.string()});
  } else {
    args.insert(args.end(), {"--key", key_file_.string()});
  }
  process_ = std::make_unique<ChildProcess>(test_relay_binary(), args);
  // A new process has a new error log, so the count of sync lines starts over.
  syncs_ = 0;
  if (!process_->wait_for_out("\n", 60s)) throw std::runtime_error("test relay did not start: " + process_->err());
  // The first output line is the port number; stoi stops at the newline.
  const int bound = std::stoi(process_->out());
  if (port != 0 && bound != port) throw std::runtime_error("test relay moved to another port");
  port_ = bound;
}

void TestRelay::stop() {
  if (!process_) return;
  // SIGTERM lets the relay end by itself; wait then reaps it.
  process_->send_signal(SIGTERM);
  process_->wait();
  process_.reset();
}

void TestRelay::restart() {
  stop();
  // The same port keeps URLs already handed to runs valid.
  start(port_);
}

std::vector<std::string> TestRelay::requests() {
  if (!process_) throw std::runtime_error("test relay not running");
  const std::string sync_line = std::string("GET ") + SYNC_PATH + " 200\n";
  // Waiting for `syncs_` sync lines makes sure this call's line, not an earlier one, has appeared,
  // so every request before it is logged.
  ++syncs_;
  if (!get(port_, SYNC_PATH) || !process_->wait_for_err(sync_line, 30s, syncs_))
    throw std::runtime_error("test relay did not answer");
  std::vector<std::string> lines;
  std::istringstream err(process_->err());
  // Sync lines are left out, so callers see only their own requests.
  for (std::string line; std::getline(err, line);)
    if (line != sync_line.substr(0, sync_line.size() - 1)) lines.push_back(line);
  return lines;
}

std::size_t TestRelay::count(const std::string& prefix) {
  std::size_t n = 0;
  // A bool adds 0 or 1 to the count.
  for (const auto& line : requests()) n += line.starts_with(prefix);
  return n;
}

}  // namespace lumafen::test
