#pragma once
// A forwarding proxy on 127.0.0.1 in front of the test relay that can spoil
// one exchange after the relay has acted on it: the client's answer is lost,
// replaced, or held back, so a test sees what a run does when the relay did
// the work but the run never heard so. It can also refuse one request that
// the relay then never sees.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumafen::test {

enum class Cut {
  Reset,    // the connection is reset instead of answered
  Fail500,  // a 500 goes back instead of the relay's answer
  Hold,     // the relay's answer goes back only after release()
  Refuse,   // a 503 goes back and the request never reaches the relay
};

class CuttingProxy {
 public:
  explicit CuttingProxy(int relay_port);
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;
  ~CuttingProxy();

  std::string url() const;

  // The next request whose "METHOD TARGET" begins with `prefix` goes to the
  // relay; once the relay has answered, `after_relay` runs, then `how`
  // decides what the client gets. Every other request passes unchanged.
  // Under Cut::Refuse nothing goes to the relay and `after_relay` runs at
  // once.
  void arm(const std::string& prefix, Cut how, std::function<void()> after_relay = {});
  // Nothing is spoilt any more.
  void disarm();
  // Until the armed request has been answered by the relay (or refused) and
  // `after_relay` has run; false when that did not happen in time.
  bool wait_cut(std::chrono::milliseconds timeout);
  // Lets a held answer go.
  void release();

  // "METHOD TARGET STATUS" as the relay answered each forwarded request;
  // a refused one is there as "METHOD TARGET refused".
  std::vector<std::string> relayed() const;

 private:
  void accept_loop();
  void serve(int client);

  int relay_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool armed_ = false;
  bool cut_done_ = false;
  bool released_ = false;
  std::string prefix_;
  Cut how_ = Cut::Reset;
  std::function<void()> after_relay_;
  std::vector<std::string> relayed_;
  std::vector<std::thread> connections_;
};

}  // namespace lumafen::test
