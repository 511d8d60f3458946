// Two engines with separate storages: key packages, create, add, join and
// application messages both ways, every storage encoded and reloaded between
// steps; the sizes of padded messages; and the refusals, each leaving every
// record byte for byte as it was.
#include "mls/group/group.h"

#include <gtest/gtest.h>

#include <functional>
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
// A fixed clock keeps lifetimes and validation the same on every run.
constexpr std::uint64_t NOW = 1'700'000'000;
// Both sides export under this label; equal exports show that they share the epoch's secrets.
const std::string_view TAG_LABEL = "lumafen delivery tag";

// Empty on success, otherwise the error's message, for use in gtest failure output.
std::string why(const auto& result) { return result ? std::string() : result.error().message; }

// The tests below depend on these values: 4096 gives the padding buckets, {5, 1000} gives the
// window of five behind and the jump of 1000 ahead, ciphertext_only makes a PublicMessage refused,
// and the ratchet tree extension lets a Welcome carry the tree.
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

// The list includes 0x0003, yet a key package validated against 0x0003 is still refused, because
// the key package itself is built for SUITE.
Capabilities leaf_capabilities() {
  return Capabilities{{ProtocolVersion::mls10}, {0x0001, 0x0002, 0x0003, 0x004D}, {}, {}, {CredentialType::basic}};
}

// One account: its signing key, its storage (reloaded from bytes between
// steps) and the leaf parameters of its own leaves.
struct Member {
  // Each Member draws a fresh seed, so two Members of the same name still have different signature
  // keys.
  explicit Member(std::string name) : name(std::move(name)) {
    Bytes seed(32);
    rng.fill(seed);
    key = find_cipher_suite(SUITE)->signature_key_from_seed(seed).value();
  }

  SignerRef signer() const { return {key.private_key.view(), key.public_key, SIGNATURE_SCHEME_ED25519}; }
  // Valid from an hour before `now` to 7257600 seconds after it: publishing at NOW - 7257601 ends
  // the lifetime at NOW - 1, and publishing at NOW + 3601 starts it at NOW + 1, so both fall
  // outside NOW.
  LeafParameters leaf(std::uint64_t now = NOW) const {
    return {Credential::basic(as_bytes(name)), key.public_key, leaf_capabilities(),
            Lifetime{now - 3600, now + 7257600}, {}};
  }
  // Refers to the current storage, so a context taken before reload() points at a storage that has
  // been freed; take a fresh ctx() after each reload.
  EngineContext ctx() { return {*storage, rng}; }
  // Round-trips the whole storage through its byte encoding and replaces it, so anything that was
  // not persisted is lost at this point.
  void reload() {
    const Bytes bytes = storage->encode();
    auto decoded = MemoryStorage::decode(bytes);
    ASSERT_TRUE(decoded);
    storage = std::make_unique<MemoryStorage>(*decoded);
  }
  // Expects both a successful load and a group that is present; GroupLoad shows the three
  // outcomes: error, absent and present.
  Group load(BytesView group_id) {
    auto loaded = Group::load(*storage, group_id);
    EXPECT_TRUE(loaded) << why(loaded);
    EXPECT_TRUE(*loaded);
    return std::move(**loaded);
  }
  Bytes publish(std::uint64_t now = NOW) { return publish_with(leaf(now)); }
  // Builds and stores the key package, keeps its reference in last_ref (empty on failure) and
  // returns the public encoding that another member would receive.
  Bytes publish_with(const LeafParameters& params) {
    auto built = build_key_package(SUITE, params, signer(), rng);
    EXPECT_TRUE(built) << why(built);
    auto ref = store_key_package(*storage, *built);
    EXPECT_TRUE(ref) << why(ref);
    last_ref = ref.value_or(Bytes{});
    return encode_key_package(built->key_package).value();
  }

  std::string name;
  OsRandom rng;
  SignatureKeyPair key;
  std::unique_ptr<MemoryStorage> storage = std::make_unique<MemoryStorage>();
  Bytes last_ref;  // of the key package published last
};

// A 16-byte export with an empty context; it changes with the epoch.
Bytes tag_of(const Group& g) { return to_bytes(g.export_secret(TAG_LABEL, {}, 16).value().view()); }

Bytes encoded(const MlsMessage& m) { return serialize(m).value(); }

MlsMessage decoded(BytesView b) { return deserialize<MlsMessage>(b).value(); }

// Alice invites Bob; both hold the group at epoch 1.
struct Pair {
  Member alice{"alice"}, bob{"bob"};
  Bytes group_id = Bytes(16, 0x42);
  Bytes welcome;
  Bytes bob_ref;
  Bytes input;  // what a refusal case feeds to the refused step

  // Alice's side up to the Welcome, under the given settings.
  void invite(const GroupSettings& settings = group_settings()) {
    // Bob publishes, then reloads, so his stored key package must survive encoding before the
    // Welcome arrives.
    const Bytes kp_bytes = bob.publish();
    bob_ref = bob.last_ref;
    bob.reload();
    auto created = Group::create(alice.ctx(), group_id, settings, alice.leaf(), alice.signer());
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
    // Reloading between add and merge requires the pending commit to be persisted, which the
    // status check after the reload confirms.
    alice.reload();
    group = alice.load(group_id);
    ASSERT_EQ(group.status(), GroupStatus::pending_commit);
    // The merge moves Alice to epoch 1, the epoch that Bob joins.
    ASSERT_TRUE(group.merge_pending_commit(alice.ctx()));
    alice.reload();
  }

  // Parses, requires a Welcome body, stages it under the same join settings and joins; Bob's
  // storage is reloaded only when every step succeeds, and the first error is returned.
  Status join(BytesView welcome_bytes) {
    auto msg = deserialize<MlsMessage>(welcome_bytes);
    if (!msg) return std::unexpected(std::move(msg).error());
    const auto* w = std::get_if<Welcome>(&msg->body);
    if (w == nullptr) return fail(Errc::invalid, "not a Welcome");
    auto staged = stage_welcome(bob.ctx(), *w, join_settings());
    if (!staged) return std::unexpected(std::move(staged).error());
    auto joined = join_group(bob.ctx(), std::move(*staged));
    if (!joined) return std::unexpected(std::move(joined).error());
    bob.reload();
    return ok();
  }

  void start() {
    invite();
    auto joined = join(welcome);
    ASSERT_TRUE(joined) << why(joined);
  }

  // Sends from one side, reloading its storage.
  Bytes send(Member& from, BytesView text) {
    Group g = from.load(group_id);
    auto msg = g.create_application_message(from.ctx(), text, from.signer());
    EXPECT_TRUE(msg) << why(msg);
    from.reload();
    return msg ? encoded(*msg) : Bytes{};
  }

  // A parse failure returns before anything is loaded; otherwise the storage is reloaded even
  // after a refusal, which lets the refusal test compare records afterwards.
  Result<ProcessedMessage> receive(Member& to, BytesView bytes) {
    auto msg = deserialize<MlsMessage>(bytes);
    if (!msg) return std::unexpected(std::move(msg).error());
    Group g = to.load(group_id);
    auto out = g.process_message(to.ctx(), *msg);
    to.reload();
    return out;
  }
};

// Each test starts with both members at epoch 1, Alice at leaf 0 and Bob at leaf 1.
struct Conversation : ::testing::Test, Pair {
  void SetUp() override { start(); }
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

// The exporter stays at its epoch 0 value until the pending commit is merged.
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
  // A three-byte record under the group's key makes load fail with an error rather than report the
  // group as absent.
  alice.storage->write([&](StorageWriter& w) { w.put(group_record_key(id), Bytes{0, 1, 2}); });
  EXPECT_FALSE(Group::load(*alice.storage, id));
}

// A key package of a client already in the group (here the creator's own)
// would give two leaves one signature key; the peer would refuse the commit.
TEST(GroupAdd, AClientAlreadyPresentIsRefused) {
  Member alice{"alice"};
  const Bytes own_kp = alice.publish();
  auto group = Group::create(alice.ctx(), Bytes(16, 3), group_settings(), alice.leaf(), alice.signer());
  ASSERT_TRUE(group);
  // The snapshot is taken after create, so the refused add must leave storage byte for byte
  // unchanged and the status operational.
  const auto before = alice.storage->encode();
  auto kp = decode_key_package(own_kp);
  ASSERT_TRUE(kp);
  auto added = group->add_members(alice.ctx(), std::span(&*kp, 1), alice.signer());
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().message.find("already present"), std::string::npos) << added.error().message;
  EXPECT_EQ(group->status(), GroupStatus::operational);
  EXPECT_EQ(alice.storage->encode(), before);
}

TEST_F(Conversation, PaddingGivesWholeBucketsOf4096) {
  const struct {
    std::size_t text;
    std::size_t ciphertext;
  } cases[] = {{0, 4096}, {1, 4096}, {4012, 4096}, {4013, 8192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Bytes bytes = send(alice, Bytes(c.text, 'x'));
    const auto msg = decoded(bytes);
    EXPECT_EQ(std::get<PrivateMessage>(msg.body).ciphertext.size(), c.ciphertext);
    if (c.ciphertext == 4096) {
      // The full message is 62 bytes longer than its ciphertext.
      EXPECT_EQ(bytes.size(), 4158u);
    }
    auto got = receive(bob, bytes);
    ASSERT_TRUE(got) << why(got);
    EXPECT_EQ(std::get<ReceivedApplication>(*got).data.size(), c.text);
  }
}

TEST_F(Conversation, OutOfOrderWindowAndForwardDistance) {
  std::vector<Bytes> sent;
  // Generations 0 to 6; Bob reads generation 6 first, so 0 is six behind and 1 is five behind.
  for (int i = 0; i < 7; ++i) sent.push_back(send(alice, as_bytes("m" + std::to_string(i))));
  ASSERT_TRUE(receive(bob, sent[6]));
  const auto before = bob.storage->entries();
  EXPECT_FALSE(receive(bob, sent[0]));  // 6 behind the newest
  EXPECT_EQ(bob.storage->entries(), before);
  auto five_behind = receive(bob, sent[1]);
  ASSERT_TRUE(five_behind) << why(five_behind);
  EXPECT_EQ(as_chars(std::get<ReceivedApplication>(*five_behind).data.view()), "m1");
  const auto after = bob.storage->entries();
  // Even inside the window, a generation is accepted only once.
  EXPECT_FALSE(receive(bob, sent[1]));  // accepted once only
  EXPECT_EQ(bob.storage->entries(), after);
}

TEST_F(Conversation, ForwardJumpOf1000AcceptedAnd1001Refused) {
  // Generations 0..1001 of Alice's application ratchet; Bob has read none.
  std::vector<Bytes> sent;
  Group a = alice.load(group_id);
  // Bob has read nothing, so generation 1001 is 1001 ahead; it is tried before 1000, because
  // accepting 1000 first would leave 1001 only one ahead.
  for (int i = 0; i <= 1001; ++i) {
    auto msg = a.create_application_message(alice.ctx(), as_bytes("x"), alice.signer());
    ASSERT_TRUE(msg) << why(msg);
    sent.push_back(encoded(*msg));
  }
  const auto before = bob.storage->entries();
  EXPECT_FALSE(receive(bob, sent[1001]));
  EXPECT_EQ(bob.storage->entries(), before);
  EXPECT_TRUE(receive(bob, sent[1000]));
}

// A Welcome of over 1 MiB (the inviter's leaf carries a large extension it
// lists in its capabilities) joins like any other.
TEST(GroupJoin, WelcomeOfAMebibyteJoins) {
  Pair p;
  const Bytes kp_bytes = p.bob.publish();
  LeafParameters leaf = p.alice.leaf();
  // The type is listed in the leaf's capabilities, unlike the unsupported extension that is
  // refused in GroupRefusals.
  const auto big = static_cast<ExtensionType>(0xff00);
  leaf.capabilities.extensions.push_back(big);
  leaf.extensions.push_back(Extension{big, Bytes(1 << 20, 0xab)});
  Group g = Group::create(p.alice.ctx(), p.group_id, group_settings(), leaf, p.alice.signer()).value();
  auto kp = decode_key_package(kp_bytes).value();
  auto added = g.add_members(p.alice.ctx(), std::span(&kp, 1), p.alice.signer());
  ASSERT_TRUE(added) << why(added);
  ASSERT_TRUE(g.merge_pending_commit(p.alice.ctx()));
  const Bytes welcome = encoded(added->welcome);
  EXPECT_GT(welcome.size(), std::size_t{1} << 20);
  auto joined = p.join(welcome);
  ASSERT_TRUE(joined) << why(joined);
  // Equal exports show that Bob joined the same epoch despite the Welcome's size.
  EXPECT_EQ(tag_of(p.bob.load(p.group_id)), tag_of(g));
}

// Every refusal leaves every record of both storages as it was, but for the
// key-package entry a Welcome consumes once it has been found. `arrange`
// runs before the snapshot and leaves the input in `p.input`; `refused` is
// the one step that must fail.
TEST(GroupRefusals, ChangeNoRecord) {
  struct Case {
    std::string name;
    std::function<void(Pair&)> arrange;
    std::function<bool(Pair&)> refused;  // true when the step was refused
    // Set when the refused step finds and deletes Bob's key package, which is the one change
    // allowed.
    bool consumes_entry = false;
  };

  // Refused when the input fails to decode or fails validation for the given identity and suite;
  // the names differ only in case, so matching must be exact.
  const auto validate_as = [](std::string identity, CipherSuiteId suite = SUITE) {
    return [identity, suite](Pair& p) {
      auto kp = decode_key_package(p.input);
      return !kp || !validate_key_package(*kp, suite, as_bytes(identity), NOW);
    };
  };
  // With `resign`, the outer signature is recomputed over the changed KeyPackageTBS, so only the
  // inner change (leaf signature, init key) is left for validation to catch.
  const auto changed_key_package = [](std::function<void(KeyPackage&)> change, bool resign) {
    return [change, resign](Pair& p) {
      p.start();
      auto kp = decode_key_package(p.bob.publish()).value();
      change(kp);
      if (resign) {
        const CipherSuite& suite = *find_cipher_suite(SUITE);
        kp.signature =
            sign_with_label(suite, p.bob.key.private_key, "KeyPackageTBS", key_package_tbs(kp).value()).value();
      }
      p.input = encode_key_package(kp).value();
    };
  };
  const auto published = [](std::function<Bytes(Pair&)> publish) {
    return [publish](Pair& p) {
      p.start();
      p.input = publish(p);
    };
  };
  const auto add_carol = [](Pair& p) {
    auto kp = decode_key_package(p.input).value();
    Group g = p.alice.load(p.group_id);
    return !g.add_members(p.alice.ctx(), std::span(&kp, 1), p.alice.signer());
  };
  const auto join_input = [](Pair& p) { return !p.join(p.input); };
  const auto bob_reads = [](Pair& p) { return !p.receive(p.bob, p.input); };
  // Alters a message after it was sent and encoded; Alice's ratchet has already advanced.
  const auto sent_and_changed = [](std::function<void(PrivateMessage&)> change) {
    return [change](Pair& p) {
      p.start();
      auto msg = decoded(p.send(p.alice, as_bytes("hi")));
      change(std::get<PrivateMessage>(msg.body));
      p.input = encoded(msg);
    };
  };
  // Runs only Alice's side, so the Welcome is the input and Bob has not joined yet.
  const auto invited_then = [](std::function<void(Pair&)> then, GroupSettings settings = group_settings()) {
    return [then, settings](Pair& p) {
      p.invite(settings);
      p.input = p.welcome;
      then(p);
    };
  };
  const auto nothing = [](Pair&) {};
  GroupSettings without_tree = group_settings();
  without_tree.join.use_ratchet_tree_extension = false;

  std::vector<Case> cases = {
      {"key package with a bad signature", changed_key_package([](KeyPackage& kp) { kp.signature[0] ^= 1; }, false),
       validate_as("bob")},
      {"key package with a bad leaf signature",
       changed_key_package([](KeyPackage& kp) { kp.leaf_node.signature[0] ^= 1; }, true), validate_as("bob")},
      {"expired key package", published([](Pair& p) { return p.bob.publish(NOW - 7257601); }), validate_as("bob")},
      {"key package of the future", published([](Pair& p) { return p.bob.publish(NOW + 3601); }),
       validate_as("bob")},
      {"key package of another identity", published([](Pair& p) { return p.bob.publish(); }), validate_as("carol")},
      {"key package of the same name in another case", published([](Pair& p) { return p.bob.publish(); }),
       validate_as("Bob")},
      {"key package with extra bytes",
       published([](Pair& p) {
         Bytes b = p.bob.publish();
         b.push_back(0);
         return b;
       }),
       validate_as("bob")},
      {"key package with an unsupported extension",
       published([](Pair& p) {
         LeafParameters leaf = p.bob.leaf();
         leaf.extensions.push_back(Extension{static_cast<ExtensionType>(0xff00), {1, 2}});
         return p.bob.publish_with(leaf);
       }),
       validate_as("bob")},
      {"key package of another suite", published([](Pair& p) { return p.bob.publish(); }),
       validate_as("bob", 0x0003)},
      {"key package whose init key is its encryption key",
       changed_key_package([](KeyPackage& kp) { kp.init_key = kp.leaf_node.encryption_key; }, true),
       validate_as("bob")},
      {"add on a group with a pending commit",
       [](Pair& p) {
         p.start();
         // Two separate carol Members have two different keys, so the add is refused for the
         // pending commit, not for a repeated client.
         p.input = Member("carol").publish();
         auto kp = decode_key_package(Member("carol").publish()).value();
         Group g = p.alice.load(p.group_id);
         ASSERT_TRUE(g.add_members(p.alice.ctx(), std::span(&kp, 1), p.alice.signer()));
       },
       add_carol},
      {"add on an inactive group",
       [](Pair& p) {
         p.start();
         p.input = Member("carol").publish();
         // Inactivity is written straight into the stored state, with no other change.
         GroupState state = p.alice.load(p.group_id).state();
         state.active = false;
         ASSERT_TRUE(store_group_state(*p.alice.storage, state));
       },
       add_carol},
      {"Welcome for no stored key package",
       [](Pair& p) {
         p.start();
         // Carol's key package lives in Carol's storage, so Bob holds no key package that matches
         // Dave's Welcome.
         auto kp = decode_key_package(Member("carol").publish()).value();
         Member dave("dave");
         Group g = Group::create(dave.ctx(), Bytes(16, 1), group_settings(), dave.leaf(), dave.signer()).value();
         p.input = encoded(g.add_members(dave.ctx(), std::span(&kp, 1), dave.signer()).value().welcome);
       },
       join_input},
      {"Welcome for a group already stored",
       [](Pair& p) {
         p.start();
         // Another inviter picks the same group id.
         auto kp = decode_key_package(p.bob.publish()).value();
         p.bob_ref = p.bob.last_ref;
         Member erin("erin");
         Group g = Group::create(erin.ctx(), p.group_id, group_settings(), erin.leaf(), erin.signer()).value();
         p.input = encoded(g.add_members(erin.ctx(), std::span(&kp, 1), erin.signer()).value().welcome);
       },
       join_input, true},
      {"Welcome without a ratchet tree", invited_then(nothing, without_tree), join_input, true},
      {"Welcome of another suite", invited_then([](Pair& p) {
         // Only the suite field is changed; the encrypted parts stay as Alice built them.
         auto msg = decoded(p.input);
         std::get<Welcome>(msg.body).cipher_suite = 0x0003;
         p.input = encoded(msg);
       }),
       join_input, true},
      {"Welcome with extra bytes", invited_then([](Pair& p) { p.input.push_back(0); }), join_input},
      {"Welcome for a key package already used", invited_then([](Pair& p) { ASSERT_TRUE(p.join(p.input)); }),
       join_input},
      {"replayed message",
       [](Pair& p) {
         p.start();
         p.input = p.send(p.alice, as_bytes("once"));
         // The first read succeeds, so the refused step is the second read of the same bytes.
         ASSERT_TRUE(p.receive(p.bob, p.input));
       },
       bob_reads},
      {"tampered message", sent_and_changed([](PrivateMessage& m) { m.ciphertext[10] ^= 1; }), bob_reads},
      {"tampered sender data", sent_and_changed([](PrivateMessage& m) { m.encrypted_sender_data[0] ^= 1; }),
       bob_reads},
      {"message of another epoch", sent_and_changed([](PrivateMessage& m) { m.epoch = 2; }), bob_reads},
      {"message of another group", sent_and_changed([](PrivateMessage& m) { m.group_id[0] ^= 1; }), bob_reads},
      {"PublicMessage",
       [](Pair& p) {
         p.start();
         PublicMessage pub;
         // A removal of Bob sent as a PublicMessage with an all-zero signature and membership tag,
         // while Bob's settings accept ciphertext only.
         pub.content = FramedContent{p.group_id, 1, Sender::member(0), {}, Proposal{Remove{1}}};
         pub.auth.signature = Bytes(64, 0);
         pub.membership_tag = Bytes(32, 0);
         p.input = encoded(MlsMessage{pub});
       },
       bob_reads},
      {"own message",
       [](Pair& p) {
         p.start();
         p.input = p.send(p.alice, as_bytes("mine"));
       },
       [](Pair& p) { return !p.receive(p.alice, p.input); }},
  };

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Pair for each case, so no case sees the storage of another.
    Pair p;
    c.arrange(p);
    // A failed ASSERT inside `arrange` only returns from the lambda, so the test is stopped here
    // instead.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // Snapshots are taken after `arrange`, so only the refused step is compared.
    const auto alice_before = p.alice.storage->entries();
    auto bob_before = p.bob.storage->entries();
    EXPECT_TRUE(c.refused(p));
    EXPECT_EQ(p.alice.storage->entries(), alice_before);
    if (c.consumes_entry) {
      const Bytes consumed = key_package_record_key(p.bob_ref);
      // Exactly that one entry must have gone; the rest must match byte for byte.
      EXPECT_EQ(bob_before.erase(consumed), 1u);
    }
    EXPECT_EQ(p.bob.storage->entries(), bob_before);
  }
}

}  // namespace
}  // namespace lumafen::mls
