/*
 * Tests group creation and loading on a fresh session: the settings and leaf a created group
 * carries, how the leaf lifetime is formed from a clock, and the errors for a failing clock,
 * unknown ids and unreadable records. A created group lives in the provider's storage, so loads
 * find it at once while the session directory stays unchanged until a save.
 */
#include "session/conversation/groups.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>

#include "session/conversation/group_settings.h"
#include "session/conversation/support/conversation_fixture.h"

namespace lumafen {
namespace {

using testing::FixedClock;
using testing::new_session;

// Collects only the storage keys, to tell which entries a later create adds.
std::set<Bytes> keys_of(const MlsProvider& p) {
  return p.read_storage([](const StorageMap& m) {
    std::set<Bytes> out;
    for (const auto& [k, v] : m) out.insert(k);
    return out;
  });
}

TEST(Groups, CreateMakesAOneMemberGroupFoundBeforeAnySave) {
  auto alice = new_session("alice");
  const auto files = testing::files_of(alice->s);
  // A fixed clock makes the leaf lifetime checked below exact.
  const std::uint64_t now = 1'800'000'000;
  auto g = create_group(alice->s, FixedClock(now));
  ASSERT_TRUE(g.has_value()) << error_debug(g.error());
  // Group ids are 16 bytes long.
  EXPECT_EQ(g->group_id().size(), 16u);
  EXPECT_EQ(g->epoch(), 0u);
  EXPECT_EQ(g->status(), mls::GroupStatus::operational);
  EXPECT_EQ(g->context().cipher_suite, 0x004D);
  EXPECT_TRUE(g->context().extensions.empty());
  const mls::JoinSettings& js = g->settings();
  EXPECT_EQ(js.padding_size, 4096u);
  EXPECT_EQ(js.max_past_epochs, 0u);
  EXPECT_EQ(js.number_of_resumption_psks, 0u);
  EXPECT_EQ(js.sender_ratchet.out_of_order_tolerance, 5u);
  EXPECT_EQ(js.sender_ratchet.maximum_forward_distance, 1000u);
  EXPECT_EQ(js.outgoing, mls::OutgoingWireFormat::ciphertext);
  EXPECT_EQ(js.incoming, mls::IncomingWireFormat::ciphertext_only);
  EXPECT_TRUE(js.use_ratchet_tree_extension);
  ASSERT_EQ(g->tree().leaf_count(), 1u);
  const auto* leaf = g->tree().leaf(0);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->capabilities, LEAF_CAPABILITIES);
  EXPECT_TRUE(leaf->extensions.empty());
  // The lifetime starts 3600 seconds before the clock and ends 7257600 seconds after it.
  EXPECT_EQ(leaf->lifetime, (mls::Lifetime{now - 3600, now + 7257600}));
  EXPECT_EQ(leaf->credential, mls::Credential::basic(as_bytes("alice")));

  // This second create uses the default clock and must still get a fresh id.
  auto h = create_group(alice->s);
  ASSERT_TRUE(h.has_value());
  EXPECT_NE(h->group_id(), g->group_id());
  // Both groups load from the provider alone, each still at epoch 0.
  for (const auto* made : {&*g, &*h}) {
    auto loaded = load_group(made->group_id(), *alice->s.provider);
    ASSERT_TRUE(loaded.has_value()) << error_debug(loaded.error());
    EXPECT_EQ(loaded->epoch(), 0u);
  }
  // Nothing reaches the directory without a save.
  EXPECT_EQ(testing::files_of(alice->s), files);
}

TEST(LeafLifetime, AroundTheClockOrNoneWhenABoundCannotBeFormed) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::optional<std::uint64_t> now;
    std::optional<mls::Lifetime> lifetime;
  };
  // Bounds at both ends. 3600 is the smallest time whose start, 3600 - 3600 = 0, does not go below
  // zero; 3599 would need -1, so no lifetime. At the top, max - 7257600 ends exactly at max, while
  // one second later the end would overflow.
  const Case cases[] = {
      {1'800'000'000, mls::Lifetime{1'800'000'000 - 3600, 1'800'000'000 + 7257600}},
      {3600, mls::Lifetime{0, 3600 + 7257600}},
      {3599, std::nullopt},
      {max - 7257600, mls::Lifetime{max - 7257600 - 3600, max}},
      {max - 7257599, std::nullopt},
      {std::nullopt, std::nullopt},  // before 1970
  };
  for (const auto& c : cases) {
    // Presence is compared first, and values only when both exist, so a missing lifetime on either
    // side fails without dereferencing nothing.
    auto l = leaf_lifetime(FixedClock(c.now));
    EXPECT_EQ(l.has_value(), c.lifetime.has_value());
    if (l && c.lifetime) {
      EXPECT_EQ(*l, *c.lifetime);
    }
  }
  EXPECT_EQ(GROUP_SETTINGS.cipher_suite, 0x004D);
  EXPECT_TRUE(GROUP_SETTINGS.group_context_extensions.empty());
}

TEST(Groups, Failures) {
  auto alice = new_session("alice");
  // The entry count before the failing create, to show the failure adds no entry.
  const std::size_t entries = alice->s.provider->storage_size();
  EXPECT_EQ(create_group(alice->s, testing::before_epoch_clock()).error(), Error::group("create failed"));
  EXPECT_EQ(alice->s.provider->storage_size(), entries);

  // An empty id, a 16-byte id that was never created and a 40-byte id all give the same not-found
  // error.
  for (const Bytes& id : {Bytes{}, Bytes(16, 7), Bytes(40, 1)})
    EXPECT_EQ(load_group(id, *alice->s.provider).error(), Error::group("no such group in storage"));

  // Records that cannot be read.
  const auto before = keys_of(*alice->s.provider);
  auto g = create_group(alice->s);
  ASSERT_TRUE(g.has_value());
  // Overwrites only the entries that the create added, each with the single byte 0xff, so the
  // group's records are present but cannot be read.
  for (const Bytes& key : keys_of(*alice->s.provider))
    if (!before.contains(key)) alice->s.provider->put(key, Bytes{0xff});
  EXPECT_EQ(load_group(g->group_id(), *alice->s.provider).error(), Error::group("load failed"));
}

}  // namespace
}  // namespace lumafen
