/*
 * Tests accept_invitation and join_from_welcome against the shared test relay. bob publishes key
 * packages, and others deposit Welcomes or junk into bob's queue. The tests check which group bob
 * ends up in, which key packages get used up, and that nothing reaches the session directory
 * unless a group is joined. Storage is compared in memory through the provider and on disk through
 * files_of and reopened sessions, because the two can differ after a skipped Welcome.
 */
#include "session/conversation/accept.h"

#include <gtest/gtest.h>

#include "mls/group/key_packages.h"
#include "relay/deposit.h"
#include "relay/queue_fetch.h"
#include "session/conversation/delivery_tag.h"
#include "session/conversation/groups.h"
#include "session/conversation/invite.h"
#include "session/conversation/key_packages.h"
#include "session/conversation/support/conversation_fixture.h"
#include "session/conversation/support/storage_snapshot.h"

namespace lumafen {
namespace {

using testing::connect;
using testing::files_of;
using testing::new_session;
using testing::published_key_packages;
using testing::TestSession;
using testing::unique_account;

// Copies the provider's whole storage map inside its read callback, for before-and-after
// comparisons.
StorageMap storage_of(const Session& s) {
  return s.provider->read_storage([](const StorageMap& m) { return m; });
}

// Throws on a failed fetch instead of returning it; gtest reports an escaping exception as a
// failure of the running test.
std::vector<Bytes> queue_of(const RelayClient& relay, const std::string& account) {
  auto q = fetch_queue(relay, as_bytes(account));
  if (!q) throw std::runtime_error(error_debug(q.error()));
  return *q;
}

// Deposits payload into account's queue and throws in the same way on failure.
void put(const RelayClient& relay, const std::string& account, BytesView payload) {
  if (auto r = deposit(relay, as_bytes(account), payload); !r) throw std::runtime_error(error_debug(r.error()));
}

struct Pair {
  std::unique_ptr<TestSession> alice, bob;
};
// Makes alice and bob with unique account names, and only bob publishes `packages` key packages,
// so alice's invites have something to claim.
Pair published(const RelayClient& relay, std::size_t packages) {
  Pair p{new_session(unique_account("alice")), new_session(unique_account("bob"))};
  // EXPECT, not ASSERT: gtest's ASSERT macros can only be used in functions returning void.
  EXPECT_TRUE(publish_key_packages(p.bob->s, relay, packages).has_value());
  return p;
}

TEST(Accept, AnEmptyQueueGivesFalseAndSavesNothing) {
  auto relay = connect();
  auto p = published(relay, 1);
  const auto before = files_of(p.bob->s);
  auto joined = accept_invitation(p.bob->s, relay);
  ASSERT_TRUE(joined.has_value());
  // Fetching succeeded, so the result holds a value; false means there was nothing to join.
  EXPECT_FALSE(*joined);
  EXPECT_EQ(files_of(p.bob->s), before);

  // A failed fetch saves nothing either.
  auto dead = connect();
  // Pointing at port 1 on loopback makes the fetch fail, and the error must name the collect step.
  dead.base = "http://127.0.0.1:1";
  joined = accept_invitation(p.bob->s, dead);
  ASSERT_FALSE(joined.has_value());
  EXPECT_TRUE(joined.error().text.starts_with("collect failed: ")) << joined.error().text;
  EXPECT_EQ(files_of(p.bob->s), before);
}

TEST(Accept, JunkThenAWelcomeJoinsAndUsesUpTheKeyPackage) {
  auto relay = connect();
  auto p = published(relay, 1);
  // The junk goes in first, so the Welcome becomes the queue's second item, read at index 1 below.
  put(relay, p.bob->s.meta.account, as_bytes("not a message"));
  ASSERT_TRUE(invite_peer(p.alice->s, relay, p.bob->s.meta.account).has_value());
  // The test relies on this fetch leaving the queue intact for accept_invitation.
  const Bytes welcome = queue_of(relay, p.bob->s.meta.account).at(1);

  auto joined = accept_invitation(p.bob->s, relay);
  ASSERT_TRUE(joined.has_value()) << error_debug(joined.error());
  EXPECT_TRUE(*joined);
  EXPECT_EQ(p.bob->s.meta.group_id, p.alice->s.meta.group_id);
  // Both members of the joined group derive the same delivery tag.
  EXPECT_EQ(*delivery_tag(p.bob->s), *delivery_tag(p.alice->s));

  // The key package's entry is gone from the saved state: the same Welcome no
  // longer stages, and a second accept joins nothing.
  auto reopened = open_session(p.bob->dir.path(), testing::kPassphrase);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->meta.group_id, p.alice->s.meta.group_id);
  EXPECT_EQ(join_from_welcome(welcome, *reopened->provider).error(), Error::group("staging failed"));
  const auto before = files_of(*reopened);
  joined = accept_invitation(*reopened, relay);
  ASSERT_TRUE(joined.has_value());
  EXPECT_FALSE(*joined);
  EXPECT_EQ(files_of(*reopened), before);
}

TEST(Accept, TwoWelcomesJoinTheNewestAndDeclineTheOlder) {
  auto relay = connect();
  // Two packages, so that both alice and carol can claim one of bob's.
  auto p = published(relay, 2);
  auto carol = new_session(unique_account("carol"));
  ASSERT_TRUE(invite_peer(p.alice->s, relay, p.bob->s.meta.account).has_value());
  ASSERT_TRUE(invite_peer(carol->s, relay, p.bob->s.meta.account).has_value());
  // carol's Welcome was deposited last, and bob ends up in carol's group.
  auto joined = accept_invitation(p.bob->s, relay);
  ASSERT_TRUE(joined.has_value() && *joined);
  EXPECT_EQ(p.bob->s.meta.group_id, carol->s.meta.group_id);
  // bob's provider holds no group under alice's id.
  EXPECT_FALSE(load_group(*p.alice->s.meta.group_id, *p.bob->s.provider).has_value());
  // alice's Welcome was declined with the join: its key package is used up,
  // so no later accept moves bob back to the older conversation.
  joined = accept_invitation(p.bob->s, relay);
  ASSERT_TRUE(joined.has_value());
  EXPECT_FALSE(*joined);
  EXPECT_EQ(p.bob->s.meta.group_id, carol->s.meta.group_id);
}

TEST(Accept, UnjoinablePayloadsAreSkippedAndNothingIsSaved) {
  auto relay = connect();
  auto p = published(relay, 2);
  const std::string& bob = p.bob->s.meta.account;
  const auto packages = published_key_packages(bob);
  ASSERT_EQ(packages.size(), 2u);

  // Two Welcomes into one group, one for each of bob's key packages: alice's
  // storage is put back between the two adds.
  auto g = create_group(p.alice->s);
  ASSERT_TRUE(g.has_value());
  // Snapshot alice's storage before the first add. Restoring it afterwards puts the group back at
  // epoch 0, so the second add makes another Welcome into the same group instead of a later epoch.
  auto fresh = std::make_unique<StorageSnapshot>(*p.alice->s.provider);
  auto first = add_member(*g, p.alice->s, packages[0], as_bytes(bob), *p.alice->s.provider);
  ASSERT_TRUE(first.has_value()) << error_debug(first.error());
  // restore is called on an rvalue, so the snapshot is spent here.
  std::move(*fresh).restore(*p.alice->s.provider);
  // g reflects the state after the first add, so the group is reloaded from the restored storage.
  auto again = load_group(g->group_id(), *p.alice->s.provider);
  ASSERT_TRUE(again.has_value());
  auto second = add_member(*again, p.alice->s, packages[1], as_bytes(bob), *p.alice->s.provider);
  ASSERT_TRUE(second.has_value()) << error_debug(second.error());

  // Only the first Welcome goes out now, and bob joins through packages[0].
  put(relay, bob, first->welcome);
  auto joined = accept_invitation(p.bob->s, relay);
  ASSERT_TRUE(joined.has_value() && *joined);
  ASSERT_EQ(p.bob->s.meta.group_id, g->group_id());

  // A Welcome made for another account's key package.
  auto dave = new_session(unique_account("dave"));
  ASSERT_TRUE(publish_key_packages(dave->s, relay, 1).has_value());
  auto other = new_session(unique_account("erin"));
  ASSERT_TRUE(invite_peer(other->s, relay, dave->s.meta.account).has_value());
  const Bytes for_dave = queue_of(relay, dave->s.meta.account).at(0);
  // A trailing zero byte is enough to fail deserialisation, as JoinFromWelcome shows.
  Bytes with_extra = second->welcome;
  with_extra.push_back(0);

  // Four payloads, none joinable: a Welcome made for dave's key package, a Welcome with a trailing
  // byte, a commit that is no Welcome, and a second Welcome into the group bob already holds.
  put(relay, bob, for_dave);
  put(relay, bob, with_extra);
  put(relay, bob, second->commit);
  put(relay, bob, second->welcome);  // a group already held
  const auto before = files_of(p.bob->s);
  const auto held = storage_of(p.bob->s);
  joined = accept_invitation(p.bob->s, relay);
  ASSERT_TRUE(joined.has_value());
  // Every payload is skipped: false, an unchanged directory, and the current group kept.
  EXPECT_FALSE(*joined);
  EXPECT_EQ(files_of(p.bob->s), before);
  EXPECT_EQ(p.bob->s.meta.group_id, g->group_id());
  // The held group's Welcome took its key package out of memory; the saved
  // state still has it.
  EXPECT_EQ(storage_of(p.bob->s).size() + 1, held.size());
  auto reopened = open_session(p.bob->dir.path(), testing::kPassphrase);
  ASSERT_TRUE(reopened.has_value());
  // Reopening reads the directory, which still holds the entry that the in-memory storage lost.
  EXPECT_EQ(storage_of(*reopened), held);
}

TEST(JoinFromWelcome, ErrorTexts) {
  auto relay = connect();
  auto p = published(relay, 1);
  ASSERT_TRUE(invite_peer(p.alice->s, relay, p.bob->s.meta.account).has_value());
  const Bytes welcome = queue_of(relay, p.bob->s.meta.account).at(0);
  // bob's own key package wrapped as an MlsMessage: a well-formed message of the wrong kind.
  auto kp_message = mls::serialize(mls::MlsMessage{
      *mls::decode_key_package(published_key_packages(p.bob->s.meta.account).at(0))});
  ASSERT_TRUE(kp_message.has_value());
  Bytes extra = welcome;
  extra.push_back(0);

  const auto held = storage_of(p.bob->s);
  MlsProvider& provider = *p.bob->s.provider;
  // Both the empty input and the one with an extra byte fail deserialisation, so the whole input
  // must be consumed.
  EXPECT_EQ(join_from_welcome({}, provider).error(), Error::group("welcome deserialisation failed"));
  EXPECT_EQ(join_from_welcome(extra, provider).error(), Error::group("welcome deserialisation failed"));
  EXPECT_EQ(join_from_welcome(*kp_message, provider).error(), Error::group("message was not a Welcome"));
  // None of the three failures touched bob's storage.
  EXPECT_EQ(storage_of(p.bob->s), held);
  auto carol = new_session(unique_account("carol"));
  // carol holds none of the key packages this Welcome was made for, so staging fails in her
  // provider.
  EXPECT_EQ(join_from_welcome(welcome, *carol->s.provider).error(), Error::group("staging failed"));
  auto g = join_from_welcome(welcome, provider);
  ASSERT_TRUE(g.has_value()) << error_debug(g.error());
  EXPECT_EQ(g->group_id(), *p.alice->s.meta.group_id);
  // The join lands at epoch 1, the epoch that alice's add commit moved the group to.
  EXPECT_EQ(g->epoch(), 1u);
}

}  // namespace
}  // namespace lumafen
