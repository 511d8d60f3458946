/*
 * Test scaffolding for the conversation tests. One relay process serves the whole test program,
 * reached through a RecordingRelay on a loopback server that records each request and then either
 * lets an installed interceptor answer it or forwards it upstream. Function-local statics create
 * the runtime, the relay process and the recording relay on first use. Helpers build sessions,
 * read back published key packages and chain publish, invite and accept into a joined pair,
 * turning each error result into a thrown std::runtime_error.
 */
#include "session/conversation/support/conversation_fixture.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <stdexcept>

#include "common/hex.h"
#include "relay/key_packages.h"
#include "relay/support/relay_process.h"
#include "session/conversation/accept.h"
#include "session/conversation/invite.h"
#include "session/conversation/key_packages.h"

namespace lumafen::testing {

Runtime& conversation_runtime() {
  static Runtime runtime(2);
  return runtime;
}

namespace {

RelayProcess& relay_process() {
  static RelayProcess process;
  return process;
}

}  // namespace

// upstream_ is read from relay_process() before the server starts, so the relay process exists
// before any request can be forwarded. One handler serves GET and POST on every path.
RecordingRelay::RecordingRelay() : upstream_(relay_process().base()) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.server().Get(".*", h);
  server_.server().Post(".*", h);
  server_.start();
}

void RecordingRelay::intercept(Interceptor f) {
  std::lock_guard lock(mu_);
  interceptor_ = std::move(f);
}

std::vector<std::string> RecordingRelay::deposit_targets() const {
  std::vector<std::string> out;
  for (const auto& r : seen())
    if (r.method == "POST" && r.target.starts_with("/v1/queue/")) out.push_back(r.target);
  return out;
}

httplib::Result RecordingRelay::forward(const httplib::Request& req) const {
  httplib::Client upstream(upstream_);
  httplib::Headers headers;
  // Only the x-lumafen-token header is passed on. A POST also carries the original body and
  // Content-Type.
  for (const char* name : {"x-lumafen-token"})
    if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
  return req.method == "GET" ? upstream.Get(req.target.c_str(), headers)
                             : upstream.Post(req.target.c_str(), headers, req.body,
                                             req.get_header_value("Content-Type").c_str());
}

void RecordingRelay::handle(const httplib::Request& req, httplib::Response& res) {
  // The interceptor is copied under the lock and run after the lock is released, so an interceptor
  // may call intercept() or forward() without deadlocking on mu_.
  Interceptor f;
  {
    std::lock_guard lock(mu_);
    f = interceptor_;
  }
  if (f && f(req, res)) return;
  auto answer = forward(req);
  // A failed upstream call is answered with 502. On success only the status, body and Content-Type
  // are copied back.
  if (!answer) {
    res.status = 502;
    return;
  }
  res.status = answer->status;
  res.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
}

RecordingRelay& recording_relay() {
  static RecordingRelay relay;
  return relay;
}

RelayClient connect(const std::string& base) {
  auto relay = connect_relay(conversation_runtime(), base);
  if (!relay) throw std::runtime_error("connect_relay: " + error_debug(relay.error()));
  return std::move(*relay);
}

std::unique_ptr<TestSession> new_session(const std::string& account) {
  auto t = std::make_unique<TestSession>();
  auto s = create_session(t->dir.path(), account, kPassphrase, kSmallKdf);
  if (!s) throw std::runtime_error("create_session: " + error_debug(s.error()));
  t->s = std::move(*s);
  return t;
}

SessionFiles files_of(const Session& s) {
  return {read_file(s.dir / SESSION_META_FILE), read_file(s.dir / STATE_FILE)};
}

std::string hex_of(std::string_view text) { return hex_encode(as_bytes(text)); }

std::vector<Bytes> published_key_packages(const std::string& account) {
  std::vector<Bytes> out;
  for (const auto& r : recording_relay().seen()) {
    // Only POSTs to this account's key-package path count. Each body is a JSON array of hex
    // strings, and the elements of all such requests are collected in the order they were
    // recorded.
    if (r.method != "POST" || r.target != "/v1/keypackages/" + path_segment(account)) continue;
    for (const auto& hex : nlohmann::json::parse(r.body)) out.push_back(*hex_decode(hex.get<std::string>()));
  }
  return out;
}

std::string unique_account(const std::string& prefix) {
  // One counter serves every prefix, so the same counter value is never handed out twice in the
  // program. For example, if the counter is at 4, the next new_conversation gets alice-4 and
  // bob-5, because a braced list is evaluated left to right.
  static std::atomic<int> next{0};
  return prefix + "-" + std::to_string(next++);
}

Conversation new_conversation(const RelayClient& relay, std::size_t packages) {
  Conversation c{new_session(unique_account("alice")), new_session(unique_account("bob"))};
  // The order matters: bob's key packages must be on the relay before alice invites him, and he
  // accepts only after the invite. Both an error and a false result from accept_invitation throw.
  if (auto r = publish_key_packages(c.bob->s, relay, packages); !r)
    throw std::runtime_error("publish: " + error_debug(r.error()));
  if (auto r = invite_peer(c.alice->s, relay, c.bob->s.meta.account); !r)
    throw std::runtime_error("invite: " + error_debug(r.error()));
  auto joined = accept_invitation(c.bob->s, relay);
  if (!joined || !*joined) throw std::runtime_error("accept did not join");
  return c;
}

}  // namespace lumafen::testing
