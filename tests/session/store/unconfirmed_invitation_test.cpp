/*
 * Tests the unconfirmed-invitation record kept in the MLS provider's storage under the single key
 * INVITATION_ENTRY. The record holds one invitation per peer, and each invitation is three blocks
 * (group id, peer, Welcome), every block a 32-bit length followed by its bytes. The first test
 * writes one record by hand, adds another through record_invitation, and then checks lookup,
 * per-peer replacement and clearing by group. The second test stores malformed records and expects
 * both reading and writing to fail as corrupt state.
 */
#include "session/store/unconfirmed_invitation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/writer.h"

namespace lumafen {
namespace {

// Starts from an empty storage map.
std::unique_ptr<MlsProvider> empty_provider() {
  auto provider = new_provider({});
  EXPECT_TRUE(provider.has_value());
  return std::move(*provider);
}

// A record of a session that kept one invitation: its three blocks.
Bytes single_record(BytesView group_id, std::string_view peer, BytesView welcome) {
  Writer w;
  for (BytesView b : {group_id, as_bytes(peer), welcome}) {
    w.u32(static_cast<std::uint32_t>(b.size()));
    w.bytes(b);
  }
  return w.take();
}

TEST(UnconfirmedInvitation, OneIsKeptForEachPeerUntilCleared) {
  auto provider = empty_provider();
  auto none = recorded_invitation(*provider, "bob");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // An empty peer and a Welcome with every byte value survive as they are.
  Bytes welcome(300);
  for (std::size_t i = 0; i < welcome.size(); ++i) welcome[i] = static_cast<std::uint8_t>(i);
  // The split literal stops the escape \xb8 from swallowing the following 'b', which is also a hex
  // digit.
  const std::string bob = "b\xc3\xb8" "b smith";
  // This is written straight into storage, so reading it back tests the decoder against the
  // hand-built layout.
  provider->put(to_bytes(as_bytes(INVITATION_ENTRY)), single_record(Bytes(16, 7), bob, welcome));
  ASSERT_TRUE(record_invitation(*provider, {Bytes(16, 8), "", welcome}).has_value());
  for (const auto& [peer, group] : {std::pair{bob, Bytes(16, 7)}, std::pair{std::string(), Bytes(16, 8)}}) {
    auto back = recorded_invitation(*provider, peer);
    ASSERT_TRUE(back.has_value() && back->has_value());
    EXPECT_EQ((*back)->group_id, group);
    EXPECT_EQ((*back)->peer, peer);
    EXPECT_EQ((*back)->welcome, welcome);
  }
  // Both invitations share the one entry.
  EXPECT_EQ(provider->storage_size(), 1u) << "one entry holds them all";

  // A new invitation of a peer replaces that peer's alone.
  ASSERT_TRUE(record_invitation(*provider, {Bytes(16, 9), "", Bytes{1}}).has_value());
  auto all = recorded_invitations(*provider);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].group_id, Bytes(16, 7));
  EXPECT_EQ((*all)[1].group_id, Bytes(16, 9));

  // Cleared only for the group it names.
  ASSERT_TRUE(clear_invitation(*provider, "", Bytes(16, 8)).has_value());
  EXPECT_EQ(recorded_invitations(*provider)->size(), 2u);
  ASSERT_TRUE(clear_invitation(*provider, "", Bytes(16, 9)).has_value());
  EXPECT_FALSE(recorded_invitation(*provider, "")->has_value());
  // Once "" is cleared, the stored bytes are exactly bob's single record again.
  EXPECT_EQ(provider->get(as_bytes(INVITATION_ENTRY)), single_record(Bytes(16, 7), bob, welcome));
  ASSERT_TRUE(clear_invitation(*provider, bob, Bytes(16, 7)).has_value());
  EXPECT_FALSE(recorded_invitation(*provider, bob)->has_value());
  // Clearing the last invitation removes the entry itself.
  EXPECT_EQ(provider->storage_size(), 0u);
}

TEST(UnconfirmedInvitation, AMalformedRecordIsACorruptState) {
  // Writes a declared length n followed by `actual` zero bytes, so a length can disagree with the
  // bytes present.
  const auto block = [](Writer& w, std::uint32_t n, std::size_t actual) {
    w.u32(n);
    w.zeros(actual);
  };
  struct Case {
    const char* name;
    Bytes value;
  };
  Writer overrun, trailing, truncated;
  block(overrun, 16, 16);
  block(overrun, 3, 3);
  // The third block declares 10 bytes but holds only 9.
  block(overrun, 10, 9);
  block(trailing, 16, 16);
  block(trailing, 3, 3);
  block(trailing, 1, 1);
  // Three whole blocks, then one extra byte.
  trailing.u8(0);
  block(truncated, 16, 16);
  // The lone byte after the first block is too short to hold a 32-bit length.
  truncated.u8(0);
  const Case cases[] = {{"empty", {}}, {"a length past the end", overrun.take()},
                        {"bytes after the Welcome", trailing.take()}, {"cut inside a length", truncated.take()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = empty_provider();
    provider->put(to_bytes(as_bytes(INVITATION_ENTRY)), c.value);
    auto read = recorded_invitation(*provider, "");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), Error::crypto("state is corrupt"));
    // Writing a new invitation fails too while the stored record is corrupt.
    EXPECT_FALSE(record_invitation(*provider, {Bytes(16, 1), "", Bytes{1}}).has_value());
  }
}

}  // namespace
}  // namespace lumafen
