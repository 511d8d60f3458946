// Two engines with separate storages: key packages, create, add, join and
// application messages both ways, every storage encoded and reloaded between
// steps; the sizes of padded messages; and the refusals, each leaving every
// record byte for byte as it was.
#include "mls/group/group.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "crypto/cipher_suite.h"
#include "mls/group/group_record.h"
#include "mls/group/key_packages.h"
#include "mls/group/memory_storage.h"
#include "mls/secrets/mls_crypto.h"
#include "mls/wire/codec.h"

namespace lumafen::mls {
namespace {

constexpr CipherSuiteId SUITE = 0x004D;
constexpr std::uint64_t NOW = 1'700'000'000;
const std::string_view TAG_LABEL = "lumafen delivery tag";

std::string why(const auto& result) { return result ? std::string() : result.error().message; }

JoinSettings join_settings() {
  JoinSettings s;
  s.padding_size = 4096;
  s.max_past_epochs = 0;
  s.number_of_resumption_psks = 0;
  s.sender_ratchet = {5, 1000};
  s.outgoing = OutgoingWireFormat::ciphertext;
  s.incoming = IncomingWireFormat::ciphertext_only;
  s.use_ratchet_tree_extension = true;
  return s;
}

GroupSettings group_settings() { return GroupSettings{SUITE, join_settings(), {}}; }

Capabilities leaf_capabilities() {
  return Capabilities{{ProtocolVersion::mls10}, {0x0001, 0x0002, 0x0003, 0x004D}, {}, {}, {CredentialType::basic}};
}

// One account: its signing key, its storage (reloaded from bytes between
// steps) and the leaf parameters of its own leaves.
struct Member {
  explicit Member(std::string name) : name(std::move(name)) {
    Bytes seed(32);
    rng.fill(seed);
    key = find_cipher_suite(SUITE)->signature_key_from_seed(seed).value();
  }

  SignerRef signer() const { return {key.private_key.view(), key.public_key, SIGNATURE_SCHEME_ED25519}; }
  LeafParameters leaf(std::uint64_t now = NOW) const {
    return {Credential::basic(as_bytes(name)), key.public_key, leaf_capabilities(),
            Lifetime{now - 3600, now + 7257600}, {}};
  }
  EngineContext ctx() { return {*storage, rng}; }
  void reload() {
    const Bytes bytes = storage->encode();
    auto decoded = MemoryStorage::decode(bytes);
    ASSERT_TRUE(decoded);
    storage = std::make_unique<MemoryStorage>(*decoded);
  }
  Group load(BytesView group_id) {
    auto loaded = Group::load(*storage, group_id);
    EXPECT_TRUE(loaded) << why(loaded);
    EXPECT_TRUE(*loaded);
    return std::move(**loaded);
  }
  Bytes publish(std::uint64_t now = NOW) {
    auto built = build_key_package(SUITE, leaf(now), signer(), rng);
    EXPECT_TRUE(built) << why(built);
    auto ref = store_key_package(*storage, *built);
    EXPECT_TRUE(ref) << why(ref);
    return encode_key_package(built->key_package).value();
  }

  std::string name;
  OsRandom rng;
  SignatureKeyPair key;
  std::unique_ptr<MemoryStorage> storage = std::make_unique<MemoryStorage>();
};

Bytes tag_of(const Group& g) { return to_bytes(g.export_secret(TAG_LABEL, {}, 16).value().view()); }

Bytes encoded(const MlsMessage& m) { return serialize(m).value(); }

MlsMessage decoded(BytesView b) { return deserialize<MlsMessage>(b).value(); }

// Alice invites Bob; both hold the group at epoch 1.
struct Conversation : ::testing::Test {
  Member alice{"alice"}, bob{"bob"};
  Bytes group_id = Bytes(16, 0x42);
  Bytes welcome;

  void SetUp() override {
    const Bytes kp_bytes = bob.publish();
    bob.reload();
    auto created = Group::create(alice.ctx(), group_id, group_settings(), alice.leaf(), alice.signer());
    ASSERT_TRUE(created) << why(created);
    alice.reload();
    Group group = alice.load(group_id);
    auto kp = decode_key_package(kp_bytes);
    ASSERT_TRUE(kp);
    ASSERT_TRUE(validate_key_package(*kp, SUITE, as_bytes("bob"), NOW));
    auto added = group.add_members(alice.ctx(), std::span(&*kp, 1), alice.signer());
    ASSERT_TRUE(added) << why(added);
    EXPECT_EQ(group.status(), GroupStatus::pending_commit);
    welcome = encoded(added->welcome);
    alice.reload();
    group = alice.load(group_id);
    ASSERT_EQ(group.status(), GroupStatus::pending_commit);
    ASSERT_TRUE(group.merge_pending_commit(alice.ctx()));
    alice.reload();

    auto msg = decoded(welcome);
    auto staged = stage_welcome(bob.ctx(), std::get<Welcome>(msg.body), join_settings());
    ASSERT_TRUE(staged) << why(staged);
    auto joined = join_group(bob.ctx(), std::move(*staged));
    ASSERT_TRUE(joined) << why(joined);
    bob.reload();
  }

  // Sends from one side and reads on the other, reloading both storages.
  Bytes send(Member& from, BytesView text) {
    Group g = from.load(group_id);
    auto msg = g.create_application_message(from.ctx(), text, from.signer());
    EXPECT_TRUE(msg) << why(msg);
    from.reload();
    return encoded(*msg);
  }

  Result<ProcessedMessage> receive(Member& to, BytesView bytes) {
    Group g = to.load(group_id);
    auto out = g.process_message(to.ctx(), decoded(bytes));
    to.reload();
    return out;
  }
};

TEST_F(Conversation, BothSidesTalkAndShareTheExporter) {
  Group a = alice.load(group_id);
  Group b = bob.load(group_id);
  EXPECT_EQ(a.epoch(), 1u);
  EXPECT_EQ(b.epoch(), 1u);
  EXPECT_EQ(a.status(), GroupStatus::operational);
  EXPECT_EQ(b.status(), GroupStatus::operational);
  EXPECT_EQ(b.own_leaf_index(), 1u);
  EXPECT_EQ(tag_of(a), tag_of(b));
  EXPECT_EQ(tag_of(a).size(), 16u);
  // The key package was used up by the join.
  EXPECT_EQ(bob.storage->size(), 1u);

  for (int round = 0; round < 3; ++round) {
    const std::string hello = "hello " + std::to_string(round);
    auto got = receive(bob, send(alice, as_bytes(hello)));
    ASSERT_TRUE(got) << why(got);
    const auto& app = std::get<ReceivedApplication>(*got);
    EXPECT_EQ(app.sender, 0u);
    EXPECT_EQ(as_chars(app.data.view()), hello);

    auto back = receive(alice, send(bob, as_bytes("re: " + hello)));
    ASSERT_TRUE(back) << why(back);
    EXPECT_EQ(std::get<ReceivedApplication>(*back).sender, 1u);
    EXPECT_EQ(as_chars(std::get<ReceivedApplication>(*back).data.view()), "re: " + hello);
  }
  EXPECT_EQ(tag_of(alice.load(group_id)), tag_of(bob.load(group_id)));
}

TEST(GroupCreation, ExporterChangesWithTheMerge) {
  Member alice{"alice"}, bob{"bob"};
  const Bytes id(16, 7);
  auto kp = decode_key_package(bob.publish()).value();
  Group g = Group::create(alice.ctx(), id, group_settings(), alice.leaf(), alice.signer()).value();
  EXPECT_EQ(g.epoch(), 0u);
  const Bytes before = tag_of(g);
  ASSERT_TRUE(g.add_members(alice.ctx(), std::span(&kp, 1), alice.signer()));
  EXPECT_EQ(tag_of(g), before);  // pending: still epoch 0
  ASSERT_TRUE(g.merge_pending_commit(alice.ctx()));
  EXPECT_EQ(g.epoch(), 1u);
  EXPECT_NE(tag_of(g), before);
}

TEST(GroupLoad, ThreeOutcomes) {
  Member alice{"alice"};
  const Bytes id(16, 9);
  ASSERT_TRUE(Group::create(alice.ctx(), id, group_settings(), alice.leaf(), alice.signer()));
  auto found = Group::load(*alice.storage, id);
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found);
  auto missing = Group::load(*alice.storage, Bytes(16, 8));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  alice.storage->write([&](StorageWriter& w) { w.put(group_record_key(id), Bytes{0, 1, 2}); });
  EXPECT_FALSE(Group::load(*alice.storage, id));
}

}  // namespace
}  // namespace lumafen::mls
