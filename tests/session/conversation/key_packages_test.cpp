/*
 * These tests cover publish_key_packages, which builds the requested number of key packages for
 * the session's account, saves the session and posts them as one JSON array of hex strings to the
 * account's key-package path. Each test compares the recording relay's requests and the session
 * files from before and after the call. Refusals and build failures are checked the same way. The
 * provider's storage size shows how many private parts were kept.
 */
#include "session/conversation/key_packages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <limits>
#include <set>

#include "common/hex.h"
#include "crypto/cipher_suite.h"
#include "mls/group/key_packages.h"
#include "mls/secrets/mls_crypto.h"
#include "session/conversation/group_settings.h"
#include "session/conversation/support/conversation_fixture.h"

namespace lumafen {
namespace {

using testing::connect;
using testing::files_of;
using testing::new_session;
using testing::recording_relay;
using testing::unique_account;

// Each reading one second after the one before.
class TickingClock final : public Clock {
 public:
  explicit TickingClock(std::uint64_t start) : next_(start) {}
  // The post-increment returns the current value and advances it, so successive calls read start,
  // start + 1, start + 2. The counter is mutable because now_seconds is const.
  std::expected<std::uint64_t, ClockBeforeEpoch> now_seconds() const override { return next_++; }

 private:
  mutable std::atomic<std::uint64_t> next_;
};

// The bodies of the publish requests the relay got for `account`.
std::vector<std::string> publish_bodies(const std::string& account) {
  std::vector<std::string> out;
  // Only POSTs to this exact account's target count, so requests for other accounts or queues
  // sharing the relay are ignored.
  for (const auto& r : recording_relay().seen())
    if (r.method == "POST" && r.target == "/v1/keypackages/" + account) out.push_back(r.body);
  return out;
}

TEST(PublishKeyPackages, ZeroPostsTheEmptyListAndSaves) {
  auto relay = connect();
  auto alice = new_session(unique_account("alice"));
  const auto before = files_of(alice->s);
  const std::size_t entries = alice->s.provider->storage_size();
  ASSERT_TRUE(publish_key_packages(alice->s, relay, 0).has_value());
  EXPECT_EQ(publish_bodies(alice->s.meta.account), std::vector<std::string>{"[]"});
  // A zero count adds no storage entries, but the call still posts an empty array and saves.
  EXPECT_EQ(alice->s.provider->storage_size(), entries);
  // Saved: a fresh nonce, the same metadata.
  const auto after = files_of(alice->s);
  EXPECT_EQ(after.meta, before.meta);
  EXPECT_NE(after.state, before.state);
}

TEST(PublishKeyPackages, ThreeInBuildOrderWithTheLeafParameters) {
  auto relay = connect();
  auto alice = new_session(unique_account("alice"));
  const std::size_t entries = alice->s.provider->storage_size();
  const std::uint64_t start = 1'800'000'000;
  TickingClock clock(start);
  ASSERT_TRUE(publish_key_packages(alice->s, relay, 3, clock).has_value());
  // Storage grows by exactly the count: one stored entry per built key package.
  EXPECT_EQ(alice->s.provider->storage_size(), entries + 3);

  const auto bodies = publish_bodies(alice->s.meta.account);
  ASSERT_EQ(bodies.size(), 1u);
  const auto list = nlohmann::json::parse(bodies[0]);
  ASSERT_EQ(list.size(), 3u);
  const CipherSuite* suite = find_cipher_suite(CONVERSATION_SUITE);
  ASSERT_NE(suite, nullptr);
  std::set<Bytes> refs;
  for (std::size_t i = 0; i < 3; ++i) {
    const Bytes encoding = *hex_decode(list[i].get<std::string>());
    ASSERT_GE(encoding.size(), 4u);
    // Under the MLS wire format a key package opens with two-byte version and cipher suite fields,
    // which decode_key_package must read as mls10 and 0x004D.
    EXPECT_EQ(Bytes(encoding.begin(), encoding.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x4D}));
    auto kp = mls::decode_key_package(encoding);
    ASSERT_TRUE(kp.has_value()) << kp.error().message;
    EXPECT_EQ(kp->version, mls::ProtocolVersion::mls10);
    EXPECT_EQ(kp->cipher_suite, 0x004D);
    EXPECT_TRUE(kp->extensions.empty());
    const auto& leaf = kp->leaf_node;
    EXPECT_EQ(leaf.capabilities, LEAF_CAPABILITIES);
    EXPECT_TRUE(leaf.extensions.empty());
    EXPECT_EQ(leaf.leaf_node_source, mls::LeafNodeSource::key_package);
    EXPECT_EQ(leaf.credential, mls::Credential::basic(as_bytes(alice->s.meta.account)));
    EXPECT_EQ(leaf.signature_key, alice->s.signature_key);
    // The init key and the leaf's encryption key must be separate keys.
    EXPECT_NE(kp->init_key, leaf.encryption_key);
    // One clock reading per key package, in build order.
    EXPECT_EQ(leaf.lifetime.not_before, start + i - 3600);
    EXPECT_EQ(leaf.lifetime.not_after - leaf.lifetime.not_before, 7261200u);
    // Validation uses each package's own clock reading, which falls inside its lifetime.
    EXPECT_TRUE(mls::validate_key_package(*kp, CONVERSATION_SUITE, as_bytes(alice->s.meta.account), start + i)
                    .has_value());
    refs.insert(*mls::make_key_package_ref(*suite, encoding));
  }
  // Three distinct refs show that no two packages share an encoding.
  EXPECT_EQ(refs.size(), 3u);
}

// The key packages are saved before they are posted: a refused or failed
// post leaves private parts that nobody can use, never a key package on the
// relay whose private part is lost.
TEST(PublishKeyPackages, RefusalsAndFailures) {
  auto relay = connect();
  struct Case {
    const char* what;
    std::size_t count;
    const Clock* clock;
    bool refuse;
    bool dead_relay;
    Error error;
    // Whether the relay must have received one post for this case.
    bool posts;
  };
  // The refused case expects one post, and the three build failures expect none.
  const Case cases[] = {
      {"409 from the relay", 2, &system_clock(), true, false, Error::relay("publish refused: HTTP 409 Conflict"),
       true},
      {"a count that cannot fit", std::numeric_limits<std::size_t>::max(), &system_clock(), false, false,
       Error::identity("key package build failed"), false},
      {"a count beyond memory", std::size_t{1} << 48, &system_clock(), false, false,
       Error::identity("key package build failed"), false},
      {"a clock before 1970", 2, &testing::before_epoch_clock(), false, false,
       Error::identity("key package build failed"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto alice = new_session(unique_account("alice"));
    const auto before = files_of(alice->s);
    if (c.refuse)
      recording_relay().intercept([](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "POST" || !req.target.starts_with("/v1/keypackages/")) return false;
        res.status = 409;
        return true;
      });
    auto r = publish_key_packages(alice->s, relay, c.count, *c.clock);
    // The intercept is cleared before any assertion, so a failing ASSERT cannot leave it active
    // for later cases.
    recording_relay().clear_intercept();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    // The intercepted 409 post is still recorded as seen, which gives this case its count of one.
    EXPECT_EQ(publish_bodies(alice->s.meta.account).size(), c.posts ? 1u : 0u);
    const auto after = files_of(alice->s);
    EXPECT_EQ(after.meta, before.meta);
    if (c.posts) {
      // A changed state file for a refused post shows the save ran before the request.
      EXPECT_NE(after.state, before.state) << "saved before the post";
    } else {
      // When the build fails, nothing is posted and the state file stays byte for byte the same.
      EXPECT_EQ(after.state, before.state) << "a failed build saves nothing";
    }
  }

  // An unreachable relay.
  auto alice = new_session(unique_account("alice"));
  const auto before = files_of(alice->s);
  auto dead = connect();
  // Nothing listens on port 1 on loopback, so the connection itself fails instead of getting an
  // HTTP status.
  dead.base = "http://127.0.0.1:1";
  auto r = publish_key_packages(alice->s, dead, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Error::Kind::Relay);
  EXPECT_TRUE(r.error().text.starts_with("publish failed: ")) << r.error().text;
  EXPECT_EQ(files_of(alice->s).meta, before.meta);
  // The state file still changed, because the save comes before the connection attempt.
  EXPECT_NE(files_of(alice->s).state, before.state);
}

}  // namespace
}  // namespace lumafen
