// Commits and proposals between two (or three) engines, each with its own
// storage, encoded to bytes and reloaded between steps as a later run would.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/cipher_suite.h"
#include "mls/group/group.h"
#include "mls/group/key_packages.h"
#include "mls/group/memory_storage.h"
#include "mls/protection/message_protection.h"
#include "mls/secrets/mls_crypto.h"
#include "mls/wire/codec.h"

namespace lumafen::mls {
namespace {

// Every member's keys and key packages and every group use this one suite.
constexpr CipherSuiteId kSuite = 0x004D;
// Both members deriving the same 16 bytes under this label shows they share an epoch's secrets.
constexpr std::string_view kTagLabel = "lumafen delivery tag";

JoinSettings join_settings(IncomingWireFormat incoming = IncomingWireFormat::ciphertext_only,
                           OutgoingWireFormat outgoing = OutgoingWireFormat::ciphertext) {
  JoinSettings s;
  s.padding_size = 4096;
  // No past epochs are kept; the tests expect a message made before a merged commit to be refused
  // after it.
  s.max_past_epochs = 0;
  s.number_of_resumption_psks = 0;
  s.sender_ratchet = {5, 1000};
  s.outgoing = outgoing;
  s.incoming = incoming;
  // The welcome carries the ratchet tree, so joiners need nothing else to join.
  s.use_ratchet_tree_extension = true;
  return s;
}

// One member: its identity, its storage (kept only as bytes between steps)
// and its random source.
class Member {
 public:
  Member(std::string name, std::uint8_t seed) : name_(std::move(name)) {
    const CipherSuite& suite = *find_cipher_suite(kSuite);
    // The key is built from 32 copies of the seed byte; each member here gets a different seed.
    sig_ = *suite.signature_key_from_seed(Bytes(32, seed));
    leaf_.credential = Credential::basic(as_bytes(name_));
    leaf_.signature_key = sig_.public_key;
    leaf_.capabilities.versions = {ProtocolVersion::mls10};
    leaf_.capabilities.cipher_suites = {kSuite};
    leaf_.capabilities.credentials = {CredentialType::basic};
    // The lifetime covers the whole uint64 range.
    leaf_.lifetime = {0, ~std::uint64_t{0}};
    // Starting from an encoded empty storage lets the first with_storage call decode like any
    // later one.
    stored_ = MemoryStorage().encode();
  }

  SignerRef signer() const { return {sig_.private_key.view(), sig_.public_key, SIGNATURE_SCHEME_ED25519}; }
  const LeafParameters& leaf() const { return leaf_; }
  const SignatureKeyPair& signature_key() const { return sig_; }

  // Runs f against a storage decoded from the stored bytes, and keeps what f
  // left in it.
  template <class F>
  auto with_storage(F&& f) {
    // Storage is rebuilt from bytes on each call, so only what was encoded reaches the next step.
    auto storage = MemoryStorage::decode(stored_);
    EXPECT_TRUE(storage.has_value());
    struct Save {
      Member* m;
      MemoryStorage* s;
      // Save writes back in its destructor, after f's result is built and also when f returns
      // early, so even a refused step leaves its effect on storage visible in stored_.
      ~Save() { m->stored_ = s->encode(); }
    } save{this, &*storage};
    // The random source lives in the member and is shared by every call.
    return f(EngineContext{*storage, rng_});
  }

  Group load(BytesView group_id) {
    return with_storage([&](EngineContext ctx) {
      auto g = Group::load(ctx.storage, group_id);
      // Group::load reports a failure and also an absent group; both must be ruled out before the
      // double dereference.
      EXPECT_TRUE(g.has_value() && g->has_value()) << name_;
      return std::move(**g);
    });
  }

  const Bytes& stored() const { return stored_; }

 private:
  std::string name_;
  SignatureKeyPair sig_;
  LeafParameters leaf_;
  Bytes stored_;
  OsRandom rng_;
};

// For use inside with_storage, where the storage is already open.
Group loaded(const Storage& storage, BytesView group_id) {
  auto g = Group::load(storage, group_id);
  EXPECT_TRUE(g.has_value() && g->has_value());
  return std::move(**g);
}

// Both helpers dereference unchecked; only messages known to encode or decode are passed.
Bytes encoded(const MlsMessage& m) { return *serialize(m); }
MlsMessage decoded(BytesView b) { return *deserialize<MlsMessage>(b); }

class Conversation : public ::testing::Test {
 protected:
  Conversation() : alice_("alice", 1), bob_("bob", 2), carol_("carol", 3) {}

  // Alice creates the group and adds the others; every joiner joins.
  void start(std::vector<Member*> joiners, const JoinSettings& alice_join = join_settings(),
             const JoinSettings& joiner_join = join_settings()) {
    // One fixed 16-byte id serves every group in these tests.
    group_id_ = Bytes(16, 0x6a);
    std::vector<KeyPackage> kps;
    for (Member* m : joiners) {
      auto kp = m->with_storage([&](EngineContext ctx) {
        auto built = build_key_package(kSuite, m->leaf(), m->signer(), ctx.rng);
        EXPECT_TRUE(built.has_value());
        EXPECT_TRUE(store_key_package(ctx.storage, *built).has_value());
        return built->key_package;
      });
      // Each key package goes through its byte encoding so Alice uses only what the bytes carry.
      kps.push_back(*decode_key_package(*encode_key_package(kp)));
    }
    GroupSettings settings{kSuite, alice_join, {}};
    // Alice creates the group at epoch 0, adds all joiners in one commit and merges it herself,
    // reaching epoch 1; only the welcome bytes leave her storage.
    Bytes welcome_bytes = alice_.with_storage([&](EngineContext ctx) {
      auto g = Group::create(ctx, group_id_, settings, alice_.leaf(), alice_.signer());
      EXPECT_TRUE(g.has_value());
      auto added = g->add_members(ctx, kps, alice_.signer());
      EXPECT_TRUE(added.has_value());
      EXPECT_TRUE(g->merge_pending_commit(ctx).has_value());
      return encoded(added->welcome);
    });
    for (Member* m : joiners) {
      m->with_storage([&](EngineContext ctx) {
        // Each joiner decodes its own copy of the welcome bytes.
        MlsMessage welcome = decoded(welcome_bytes);
        auto staged = stage_welcome(ctx, std::get<Welcome>(welcome.body), joiner_join);
        ASSERT_TRUE(staged.has_value()) << staged.error().message;
        ASSERT_TRUE(join_group(ctx, std::move(*staged)).has_value());
      });
    }
  }

  // Processes one payload as the receiving side of the program does: an
  // application message is returned, a proposal stored, a commit merged.
  Result<std::optional<std::string>> receive(Member& m, BytesView payload) {
    return m.with_storage([&](EngineContext ctx) -> Result<std::optional<std::string>> {
      auto loaded = Group::load(ctx.storage, group_id_);
      // A load failure and a missing group both become invalid, so the caller sees no difference.
      if (!loaded || !*loaded) return fail(Errc::invalid, "load");
      Group g = std::move(**loaded);
      auto processed = g.process_message(ctx, decoded(payload));
      if (!processed) return std::unexpected(processed.error());
      // The text of an application message is returned; the other outcomes return nullopt.
      if (auto* app = std::get_if<ReceivedApplication>(&*processed))
        return std::string(as_chars(app->data.view()));
      if (auto* prop = std::get_if<ReceivedProposal>(&*processed)) {
        LF_MLS_TRY(g.store_pending_proposal(ctx, *prop));
        return std::nullopt;
      }
      // Any other outcome is taken to be a StagedCommit; std::get throws if it is not.
      LF_MLS_TRY(g.merge_staged_commit(ctx, std::move(std::get<StagedCommit>(*processed))));
      return std::nullopt;
    });
  }

  // Failures are returned rather than asserted so tests can expect a send to be refused.
  Result<Bytes> send(Member& m, std::string_view text) {
    return m.with_storage([&](EngineContext ctx) -> Result<Bytes> {
      Group g = loaded(ctx.storage, group_id_);
      auto msg = g.create_application_message(ctx, as_bytes(text), m.signer());
      if (!msg) return std::unexpected(msg.error());
      return encoded(*msg);
    });
  }

  // An own commit made and merged at once.
  Bytes commit(Member& m, const std::function<Result<CommitOutput>(Group&, EngineContext)>& make) {
    // The commit is merged at once by its maker; the encoded commit is what the others must
    // receive.
    return m.with_storage([&](EngineContext ctx) {
      Group g = loaded(ctx.storage, group_id_);
      auto out = make(g, ctx);
      EXPECT_TRUE(out.has_value()) << out.error().message;
      EXPECT_TRUE(g.merge_pending_commit(ctx).has_value());
      return encoded(out->commit);
    });
  }

  Bytes exporter(Member& m) {
    Group g = m.load(group_id_);
    // 16 bytes with an empty context; the value changes with each epoch, as the tests compare it.
    auto e = g.export_secret(kTagLabel, {}, 16);
    EXPECT_TRUE(e.has_value());
    return to_bytes(e->view());
  }

  Member alice_, bob_, carol_;
  Bytes group_id_;
};

TEST_F(Conversation, JoinersUpdateCommitIsMergedByTheCreator) {
  start({&bob_});
  const Bytes before = exporter(alice_);
  // After start both members are at epoch 1 and must agree on the exporter.
  ASSERT_EQ(before, exporter(bob_));

  const Bytes c = commit(bob_, [&](Group& g, EngineContext ctx) { return g.commit_update(ctx, bob_.signer()); });
  ASSERT_TRUE(receive(alice_, c).has_value());

  // One update commit moves both from epoch 1 to epoch 2.
  EXPECT_EQ(alice_.load(group_id_).epoch(), 2u);
  EXPECT_EQ(bob_.load(group_id_).epoch(), 2u);
  const Bytes after = exporter(alice_);
  EXPECT_EQ(after, exporter(bob_));
  // The new epoch must give a different exporter value.
  EXPECT_NE(after, before);
  // The new epoch carries messages both ways.
  auto hello = receive(bob_, *send(alice_, "hello"));
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(**hello, "hello");
  auto back = receive(alice_, *send(bob_, "back"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(**back, "back");
}

// The proposer of an Update cannot be the one who commits it, so the joiner's
// own commit may not name it; any merged commit empties the pending list.
TEST_F(Conversation, StoredProposalBlocksSendingUntilACommitIsMerged) {
  start({&bob_});
  const Bytes proposal = bob_.with_storage([&](EngineContext ctx) {
    Group g = loaded(ctx.storage, group_id_);
    return encoded(*g.propose_update(ctx, bob_.signer()));
  });
  ASSERT_TRUE(receive(alice_, proposal).has_value());
  // Alice holds Bob's proposal without committing it.
  EXPECT_EQ(alice_.load(group_id_).pending_proposal_count(), 1u);
  // While a proposal is pending, application messages are refused, and a second try fails the same
  // way.
  EXPECT_FALSE(send(alice_, "blocked").has_value());
  EXPECT_FALSE(send(alice_, "still blocked").has_value());

  const Bytes c = commit(bob_, [&](Group& g, EngineContext ctx) { return g.commit_update(ctx, bob_.signer()); });
  ASSERT_TRUE(receive(alice_, c).has_value());
  // Merging Bob's commit clears the pending list even though the commit did not include his
  // proposal.
  EXPECT_EQ(alice_.load(group_id_).pending_proposal_count(), 0u);
  auto text = receive(bob_, *send(alice_, "free"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(**text, "free");
}

TEST_F(Conversation, RemovedJoinerIsInactive) {
  start({&bob_});
  // Made at epoch 1, before Bob is removed.
  const Bytes old_message = *send(bob_, "too late");
  const std::uint32_t bob_leaf = bob_.load(group_id_).own_leaf_index();
  const Bytes c = commit(alice_, [&](Group& g, EngineContext ctx) {
    return g.commit_remove(ctx, bob_leaf, alice_.signer());
  });
  // Bob processes the commit that removes him, which succeeds.
  ASSERT_TRUE(receive(bob_, c).has_value());

  Group g = bob_.load(group_id_);
  EXPECT_EQ(g.status(), GroupStatus::inactive);
  // An inactive group refuses to export.
  EXPECT_FALSE(g.export_secret(kTagLabel, {}, 16).has_value());
  EXPECT_FALSE(send(bob_, "anyone?").has_value());
  // Bob can no longer read Alice's messages of the new epoch.
  EXPECT_FALSE(receive(bob_, *send(alice_, "bye")).has_value());
  // Alice is alone in the new epoch; Bob's last message is of the old one.
  EXPECT_FALSE(receive(alice_, old_message).has_value());
  // Bob's leaf is blank in Alice's tree after the removal.
  EXPECT_EQ(alice_.load(group_id_).tree().leaf(bob_leaf), nullptr);
}

// Carol proposes her own removal; Bob commits it by reference. Alice takes
// the whole queue in one go.
TEST_F(Conversation, OneBatchProposalCommitAndBothEpochsMessages) {
  start({&bob_, &carol_});
  const std::uint32_t carol_leaf = carol_.load(group_id_).own_leaf_index();
  const Bytes proposal = carol_.with_storage([&](EngineContext ctx) {
    Group g = loaded(ctx.storage, group_id_);
    return encoded(*g.propose_remove(ctx, carol_leaf, carol_.signer()));
  });
  // Bob stores Carol's proposal, so his next commit picks it up.
  ASSERT_TRUE(receive(bob_, proposal).has_value());
  const Bytes old_carol = *send(carol_, "old epoch");
  // Bob's commit moves the group to epoch 2 and removes Carol; his two messages below belong to
  // epoch 2.
  const Bytes c = commit(bob_, [&](Group& g, EngineContext ctx) { return g.commit_update(ctx, bob_.signer()); });
  const Bytes new_bob_1 = *send(bob_, "new one");
  const Bytes new_bob_2 = *send(bob_, "new two");

  std::vector<Result<std::optional<std::string>>> results;
  // Alice gets everything in one sequence, with Carol's epoch-1 message placed between Bob's two
  // new ones.
  for (const Bytes* p : {&proposal, &c, &new_bob_1, &old_carol, &new_bob_2}) results.push_back(receive(alice_, *p));
  // A stored proposal and a merged commit both yield nullopt.
  ASSERT_TRUE(results[0].has_value() && !*results[0]);
  ASSERT_TRUE(results[1].has_value() && !*results[1]) << results[1].error().message;
  ASSERT_TRUE(results[2].has_value());
  EXPECT_EQ(**results[2], "new one");
  // Carol's old-epoch message fails, and the next message is still read, so one refusal disturbs
  // nothing after it.
  EXPECT_FALSE(results[3].has_value());
  ASSERT_TRUE(results[4].has_value());
  EXPECT_EQ(**results[4], "new two");

  Group g = alice_.load(group_id_);
  // One commit moved Alice from epoch 1 to 2 and used up the stored proposal.
  EXPECT_EQ(g.epoch(), 2u);
  EXPECT_EQ(g.pending_proposal_count(), 0u);
  EXPECT_EQ(g.tree().leaf(carol_leaf), nullptr);
  EXPECT_EQ(exporter(alice_), exporter(bob_));
}

// Bob's commits travel as PublicMessage here so that the test can change
// them and sign them again; Alice accepts both wire formats.
class RefusedCommits : public Conversation {
 protected:
  void SetUp() override {
    // Alice accepts both formats; Bob receives either and sends plaintext, so his commit is a
    // readable PublicMessage.
    start({&bob_}, join_settings(IncomingWireFormat::mixed),
          join_settings(IncomingWireFormat::mixed, OutgoingWireFormat::plaintext));
    const CipherSuite& suite = *find_cipher_suite(kSuite);
    suite_ = &suite;
    // Bob's real update commit, made without merging it.
    Group g = bob_.load(group_id_);
    // The epoch-1 context and membership key are taken before the commit so changed commits can be
    // signed and tagged as Bob would at that epoch.
    bob_context_ = g.context();
    membership_key_ = g.state().epoch.secrets.membership_key;
    const Bytes fresh = bob_.with_storage([&](EngineContext ctx) {
      Group b = loaded(ctx.storage, group_id_);
      return encoded(b.commit_update(ctx, bob_.signer())->commit);
    });
    // Bob's plaintext setting makes the commit a PublicMessage, so this get succeeds.
    real_ = std::get<PublicMessage>(decoded(fresh).body);
  }

  // Re-signs the content (and tags it) the way Bob would.
  Bytes reframe(FramedContent content, BytesView confirmation_tag) {
    // The content is signed with Bob's key over his epoch-1 context.
    auto ac = sign_framed_content(*suite_, WireFormat::mls_public_message, std::move(content),
                                  bob_.signature_key().private_key, bob_context_);
    // Empty bytes after a recorded failure make the case fail later rather than stopping the loop.
    if (!ac) { ADD_FAILURE() << ac.error().message; return Bytes{}; }
    // The confirmation tag goes in before protect_public_message adds the membership tag.
    ac->auth.confirmation_tag = to_bytes(confirmation_tag);
    auto pm = protect_public_message(*suite_, *ac, bob_context_, membership_key_);
    if (!pm) { ADD_FAILURE() << pm.error().message; return Bytes{}; }
    return encoded(MlsMessage{*pm});
  }

  Commit& real_commit() { return std::get<Commit>(real_.content.content); }

  const CipherSuite* suite_ = nullptr;
  GroupContext bob_context_;
  SecretBytes membership_key_;
  PublicMessage real_;
};

TEST_F(RefusedCommits, EachLeavesEveryRecordUnchanged) {
  // Every changed commit keeps this tag, made for the unchanged commit; each case still expects
  // its own fault named in the error.
  const Bytes tag = real_.auth.confirmation_tag;
  // A key package with Alice's own signature key: a client already present.
  KeyPackage alice_again = alice_.with_storage([&](EngineContext ctx) {
    return build_key_package(kSuite, alice_.leaf(), alice_.signer(), ctx.rng)->key_package;
  });

  struct Case {
    const char* what;
    std::function<Bytes()> message;
    const char* fault;
  };
  // Each call copies real_.content, so cases do not change one another; change and tag are
  // captured by value because the stored function runs after with_commit has returned.
  auto with_commit = [&](std::function<void(FramedContent&, Commit&)> change) {
    return [this, change, tag] {
      FramedContent content = real_.content;
      change(content, std::get<Commit>(content.content));
      return reframe(std::move(content), tag);
    };
  };
  const std::vector<Case> cases = {
      {"the real commit as it came, as a check of the fixture", [&] { return encoded(MlsMessage{real_}); }, nullptr},
      {"wrong confirmation tag",
       [&] {
         Bytes bad = tag;
         // Flips the lowest bit of the first tag byte.
         bad[0] ^= 1;
         return reframe(real_.content, bad);
       },
       "confirmation tag"},
      {"a path whose parent hash fails",
       with_commit([](FramedContent&, Commit& c) { c.path->nodes[0].encryption_key[5] ^= 1; }), "parent hash"},
      {"a path secret that does not decrypt",
       with_commit([](FramedContent&, Commit& c) { c.path->nodes[0].encrypted_path_secret[0].ciphertext[0] ^= 1; }),
       "decryption"},
      {"an unknown proposal reference",
       with_commit([](FramedContent&, Commit& c) { c.proposals.push_back({ProposalRef{Bytes(32, 7)}}); }),
       "unknown proposal reference"},
      {"a remove of a blank leaf",
       with_commit([](FramedContent&, Commit& c) { c.proposals.push_back({Proposal{Remove{3}}}); }),
       "Remove of a blank leaf"},
      {"an add of a member already present",
       with_commit([&](FramedContent&, Commit& c) { c.proposals.push_back({Proposal{Add{alice_again}}}); }),
       "already present"},
      {"a commit from a leaf that is not a member",
       with_commit([](FramedContent& f, Commit&) { f.sender = Sender::member(3); }), ""},
      {"a commit of the wrong epoch", with_commit([](FramedContent& f, Commit&) { f.epoch += 1; }), ""},
      {"a PreSharedKey proposal",
       with_commit([](FramedContent&, Commit& c) { c.proposals.push_back({Proposal{PreSharedKey{}}}); }),
       "PreSharedKey proposals are not followed"},
      {"a ReInit proposal",
       with_commit([](FramedContent&, Commit& c) { c.proposals.push_back({Proposal{ReInit{}}}); }),
       "ReInit proposals are not followed"},
      {"an ExternalInit proposal",
       with_commit([](FramedContent&, Commit& c) { c.proposals.push_back({Proposal{ExternalInit{}}}); }),
       "ExternalInit"},
      {"an external sender",
       [&] {
         // Signing refuses an external sender's commit, so it is made by hand.
         PublicMessage pm = real_;
         pm.content.sender = Sender{SenderType::external, 0};
         pm.membership_tag.clear();
         return encoded(MlsMessage{pm});
       },
       ""},
  };
  // Each case is checked against a snapshot of Alice's stored bytes taken just before it.
  for (const Case& c : cases) {
    const Bytes message = c.message();
    const Bytes before = alice_.stored();
    // Only the fixture check has no fault; an empty fault string matches any error message, since
    // find("") always returns 0.
    if (!c.fault) {
      // Staged, not merged: the fixture's commit is sound.
      auto staged = alice_.with_storage([&](EngineContext ctx) {
        Group g = loaded(ctx.storage, group_id_);
        return g.process_message(ctx, decoded(message));
      });
      ASSERT_TRUE(staged.has_value()) << staged.error().message;
      EXPECT_TRUE(std::holds_alternative<StagedCommit>(*staged));
      // Staging alone must not change Alice's stored bytes.
      EXPECT_EQ(alice_.stored(), before);
      continue;
    }
    // receive would merge an accepted commit, so refusal is what keeps the stored bytes equal.
    auto result = receive(alice_, message);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_NE(result.error().message.find(c.fault), std::string::npos) << c.what << ": " << result.error().message;
    // A refused commit must leave Alice's storage byte-identical to the snapshot.
    EXPECT_EQ(alice_.stored(), before) << c.what;
  }
}

}  // namespace
}  // namespace lumafen::mls
