#pragma once
// Shared pieces of the conversation tests: one test relay process per test
// program, seen through a recording forwarder that can answer in its place;
// sessions with a cheap store key in temporary directories; the session
// files' bytes; a clock set by hand.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/runtime.h"
#include "relay/relay_client.h"
#include "relay/support/loopback_server.h"
#include "session/store/session.h"
#include "testlib/temp_dir.h"

namespace lumafen {
// Readable failures of comparisons of errors.
inline void PrintTo(const Error& e, std::ostream* os) { *os << error_debug(e); }
}  // namespace lumafen

namespace lumafen::testing {

inline constexpr KdfParams kSmallKdf{8, 1, 1};
inline constexpr char kPassphrase[] = "correct horse";

Runtime& conversation_runtime();

// Forwards every request to the test relay process and records it. An
// interceptor that returns true has answered the request itself.
class RecordingRelay {
 public:
  using Interceptor = std::function<bool(const httplib::Request&, httplib::Response&)>;
  RecordingRelay();
  std::string base() const { return server_.base(); }
  void intercept(Interceptor f);
  // Hands the request to the test relay, for an interceptor that answers
  // after the relay has acted on it.
  httplib::Result forward(const httplib::Request& req) const;
  void clear_intercept() { intercept({}); }
  std::vector<SeenRequest> seen() const { return server_.seen(); }
  void clear_seen() { server_.clear_seen(); }
  // The deposits seen, with the queue part of their path.
  std::vector<std::string> deposit_targets() const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  std::string upstream_;
  mutable std::mutex mu_;
  Interceptor interceptor_;
  LoopbackServer server_;
};

// The relay of the whole test program (started on first use).
RecordingRelay& recording_relay();
RelayClient connect(const std::string& base);
inline RelayClient connect() { return connect(recording_relay().base()); }

// A new session for `account` in its own directory.
struct TestSession {
  TempDir dir;
  Session s;
};
std::unique_ptr<TestSession> new_session(const std::string& account);

// Both session files, byte for byte.
struct SessionFiles {
  Bytes meta;
  Bytes state;
  bool operator==(const SessionFiles&) const = default;
};
SessionFiles files_of(const Session& s);

class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::optional<std::uint64_t> now) : now_(now) {}
  std::expected<std::uint64_t, ClockBeforeEpoch> now_seconds() const override {
    if (!now_) return std::unexpected(ClockBeforeEpoch{});
    return *now_;
  }

 private:
  std::optional<std::uint64_t> now_;
};
// A clock reading before 1970.
inline const FixedClock& before_epoch_clock() {
  static const FixedClock clock(std::nullopt);
  return clock;
}

std::string hex_of(std::string_view text);

// The key packages `account` published, from the recorded publish bodies.
std::vector<Bytes> published_key_packages(const std::string& account);

// An account text no other test of the program uses on the shared relay.
std::string unique_account(const std::string& prefix);

// Two sessions in one conversation: bob published `packages` key packages,
// alice invited him, he accepted.
struct Conversation {
  std::unique_ptr<TestSession> alice;
  std::unique_ptr<TestSession> bob;
};
Conversation new_conversation(const RelayClient& relay, std::size_t packages = 1);

}  // namespace lumafen::testing
