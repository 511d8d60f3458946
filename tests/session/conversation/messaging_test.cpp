// The delivery tag, send_message and collect_messages between two sessions
// of one conversation.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/hex.h"
#include "relay/bucket.h"
#include "relay/deposit.h"
#include "session/conversation/collect.h"
#include "session/conversation/delivery_tag.h"
#include "session/conversation/engine_storage.h"
#include "session/conversation/group_settings.h"
#include "session/conversation/groups.h"
#include "session/conversation/send.h"
#include "session/conversation/support/conversation_fixture.h"

namespace lumafen {
namespace {

using testing::connect;
using testing::Conversation;
using testing::files_of;
using testing::new_conversation;
using testing::new_session;
using testing::recording_relay;
using testing::unique_account;
using Texts = std::vector<std::string>;
namespace fs = std::filesystem;

Texts collect(Session& s, const RelayClient& relay) {
  auto r = collect_messages(s, relay);
  if (!r) throw std::runtime_error("collect: " + error_debug(r.error()));
  if (r->save_failure) throw std::runtime_error("collect's save: " + error_debug(*r->save_failure));
  return r->texts;
}

void send(Session& s, const RelayClient& relay, std::string_view text) {
  if (auto r = send_message(s, relay, text); !r) throw std::runtime_error("send: " + error_debug(r.error()));
}

// Saves what the test changed in memory, in a turn of its own.
Status save(const Session& s) {
  auto turn = DirectoryLock::acquire(s.dir, {});
  if (!turn) throw std::runtime_error("cannot lock " + s.dir.string());
  return save_session(s, *turn);
}

// A handshake message of `s`'s own group, made with the engine and left in
// the conversation queue, as another client would.
void deposit_into_conversation(const Session& s, const RelayClient& relay, const mls::MlsMessage& message) {
  auto tag = delivery_tag(s);
  ASSERT_TRUE(tag.has_value());
  auto bytes = mls::serialize(message);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_TRUE(deposit(relay, *tag, *bytes).has_value());
}

// The own commit of `s`, deposited and merged as another client would.
template <class MakeCommit>
void commit_and_merge(Session& s, const RelayClient& relay, MakeCommit make) {
  auto g = load_group(*s.meta.group_id, *s.provider);
  ASSERT_TRUE(g.has_value());
  EngineStorage storage(*s.provider);
  auto out = make(*g, engine_context(storage, *s.provider), signer_ref(s));
  ASSERT_TRUE(out.has_value()) << out.error().message;
  deposit_into_conversation(s, relay, out->commit);
  ASSERT_TRUE(g->merge_pending_commit(engine_context(storage, *s.provider)).has_value());
  ASSERT_TRUE(save(s).has_value());
}

TEST(DeliveryTag, BothSidesDeriveTheSameStableTag) {
  auto relay = connect();
  auto c = new_conversation(relay);
  auto a = delivery_tag(c.alice->s), b = delivery_tag(c.bob->s);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*delivery_tag(c.alice->s), *a);
  EXPECT_EQ(hex_encode(*a).size(), 32u);

  auto lone = new_session("lone");
  EXPECT_EQ(delivery_tag(lone->s).error(), Error::state("no conversation yet"));
  lone->s.meta.group_id = Bytes(16, 9);
  EXPECT_EQ(delivery_tag(lone->s).error(), Error::group("no such group in storage"));
}

TEST(Messaging, SendAndCollectBothWaysInOrder) {
  auto relay = connect();
  auto c = new_conversation(relay);
  const std::string queue = "/v1/queue/" + hex_encode(*delivery_tag(c.alice->s));
  recording_relay().clear_seen();
  send(c.alice->s, relay, "hello");
  send(c.alice->s, relay, "world");
  EXPECT_EQ(recording_relay().deposit_targets(), (std::vector<std::string>{queue, queue}));

  EXPECT_EQ(collect(c.bob->s, relay), (Texts{"hello", "world"}));
  // The relay returns everything on every fetch: nothing is new now, and the
  // sender's own messages are not its to read.
  EXPECT_EQ(collect(c.bob->s, relay), Texts{});
  EXPECT_EQ(collect(c.alice->s, relay), Texts{});

  send(c.bob->s, relay, "");
  send(c.bob->s, relay, "hi\xff");
  EXPECT_EQ(collect(c.alice->s, relay), (Texts{"", "hi\xEF\xBF\xBD"}));
  // What was read and saved stays read after an open.
  auto reopened = open_session(c.bob->dir.path(), testing::kPassphrase);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(collect(*reopened, relay), Texts{});
}

TEST(Messaging, CollectSkipsWhatItCannotUseAndAlwaysSaves) {
  auto relay = connect();
  auto c = new_conversation(relay);
  auto other = new_conversation(relay);
  const auto tag = *delivery_tag(c.alice->s);
  const auto before = files_of(c.bob->s);
  EXPECT_EQ(collect(c.bob->s, relay), Texts{});
  EXPECT_EQ(files_of(c.bob->s).meta, before.meta);
  EXPECT_NE(files_of(c.bob->s).state, before.state);

  send(c.alice->s, relay, "one");
  ASSERT_TRUE(deposit(relay, tag, as_bytes("junk")).has_value());
  ASSERT_TRUE(deposit(relay, tag, Bytes{}).has_value());
  // A message of another group.
  auto other_group = load_group(*other.alice->s.meta.group_id, *other.alice->s.provider);
  ASSERT_TRUE(other_group.has_value());
  auto foreign =
      create_application_message(*other_group, other.alice->s, as_bytes("foreign"), *other.alice->s.provider);
  ASSERT_TRUE(foreign.has_value());
  ASSERT_TRUE(deposit(relay, tag, *foreign).has_value());
  send(c.alice->s, relay, "two");
  EXPECT_EQ(collect(c.bob->s, relay), (Texts{"one", "two"}));
}

TEST(Messaging, FailuresThatMustNotSave) {
  auto relay = connect();
  auto c = new_conversation(relay);
  auto dead = connect();
  dead.base = "http://127.0.0.1:1";

  // No conversation: no request is made.
  auto lone = new_session("lone");
  auto before = files_of(lone->s);
  recording_relay().clear_seen();
  EXPECT_EQ(send_message(lone->s, relay, "x").error(), Error::state("no conversation yet"));
  EXPECT_EQ(collect_messages(lone->s, relay).error(), Error::state("no conversation yet"));
  EXPECT_TRUE(recording_relay().seen().empty());
  EXPECT_EQ(files_of(lone->s), before);
  lone->s.meta.group_id = Bytes(16, 3);
  ASSERT_TRUE(save(lone->s).has_value());
  before = files_of(lone->s);
  EXPECT_EQ(send_message(lone->s, relay, "x").error(), Error::group("no such group in storage"));
  EXPECT_EQ(collect_messages(lone->s, relay).error(), Error::group("no such group in storage"));
  EXPECT_EQ(files_of(lone->s), before);

  // A failed fetch.
  before = files_of(c.alice->s);
  auto got = collect_messages(c.alice->s, dead);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text.starts_with("collect failed: ")) << got.error().text;
  recording_relay().intercept([](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" || !req.target.starts_with("/v1/queue/")) return false;
    res.set_content("{}", "application/json");
    return true;
  });
  got = collect_messages(c.alice->s, relay);
  recording_relay().clear_intercept();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text.starts_with("bad response: ")) << got.error().text;
  EXPECT_EQ(files_of(c.alice->s), before);
}

// A message's generation is saved before its deposit, so a deposit that
// fails, or that the relay kept although its answer was lost, never leaves
// the generation to be used again.
TEST(Messaging, AFailedDepositLeavesItsGenerationSpent) {
  auto relay = connect();
  auto c = new_conversation(relay);
  auto dead = connect();
  dead.base = "http://127.0.0.1:1";
  auto before = files_of(c.alice->s);
  recording_relay().intercept([](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || !req.target.starts_with("/v1/queue/")) return false;
    res.status = 403;
    return true;
  });
  auto r = send_message(c.alice->s, relay, "refused");
  recording_relay().clear_intercept();
  EXPECT_EQ(r.error(), Error::relay("deposit refused: HTTP 403 Forbidden"));
  EXPECT_EQ(files_of(c.alice->s).meta, before.meta);
  EXPECT_NE(files_of(c.alice->s).state, before.state);
  r = send_message(c.alice->s, dead, "unreachable");
  EXPECT_TRUE(r.error().text.starts_with("issuance failed: ")) << r.error().text;

  // The relay stores the deposit, then answers 500 as if it had failed.
  recording_relay().intercept([](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || !req.target.starts_with("/v1/queue/")) return false;
    auto stored = recording_relay().forward(req);
    res.status = stored && stored->status / 100 == 2 ? 500 : 502;
    return true;
  });
  r = send_message(c.alice->s, relay, "stored");
  recording_relay().clear_intercept();
  EXPECT_EQ(r.error(), Error::relay("deposit refused: HTTP 500 Internal Server Error"));
  send(c.alice->s, relay, "after");
  EXPECT_EQ(collect(c.bob->s, relay), (Texts{"stored", "after"}));
}

// The size is checked and the token obtained before the save: a send that
// could never reach the relay spends no generation, so any number of them
// cannot carry the sender past what the receiver crosses.
TEST(Messaging, ASendThatCannotReachTheRelaySpendsNoGeneration) {
  auto relay = connect();
  auto c = new_conversation(relay);
  auto dead = connect();
  dead.base = "http://127.0.0.1:1";
  const auto before = files_of(c.alice->s);
  auto issuances = [] {
    std::size_t n = 0;
    for (const auto& req : recording_relay().seen()) n += req.target == "/v1/tokens/issue";
    return n;
  };

  recording_relay().clear_seen();
  EXPECT_EQ(send_message(c.alice->s, relay, std::string(MAX_BUCKET_PAYLOAD, 'x')).error(),
            Error::message("payload exceeds the largest bucket"));
  EXPECT_TRUE(recording_relay().seen().empty()) << "a text too large asks for no token";

  recording_relay().intercept([](const httplib::Request& req, httplib::Response& res) {
    if (req.target != "/v1/tokens/issue") return false;
    res.status = 503;
    return true;
  });
  EXPECT_EQ(send_message(c.alice->s, relay, "refused").error(),
            Error::relay("issuance refused: HTTP 503 Service Unavailable"));
  recording_relay().clear_intercept();
  EXPECT_EQ(issuances(), 1u);
  auto r = send_message(c.alice->s, dead, "unreachable");
  EXPECT_TRUE(r.error().text.starts_with("issuance failed: ")) << r.error().text;
  EXPECT_EQ(files_of(c.alice->s), before);

  send(c.alice->s, relay, "after");
  EXPECT_EQ(collect(c.bob->s, relay), (Texts{"after"}));
}

TEST(Messaging, AFailedSaveInCollectLeavesThePayloadsForTheNextOne) {
  auto relay = connect();
  auto c = new_conversation(relay);
  send(c.alice->s, relay, "kept");
  // Where the new state file would be written first.
  const auto blocker = c.bob->dir.path() / "state.lumafen.tmp";
  fs::create_directory(blocker);
  fs::create_directory(blocker / "inside");
  auto got = collect_messages(c.bob->s, relay);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Error::crypto("cannot write store"));
  fs::remove_all(blocker);
  // The same session decrypts the same payloads at the next poll.
  EXPECT_EQ(collect(c.bob->s, relay), Texts{"kept"});
}

// Once the state file is replaced the texts are used up, so a failure the
// save reports after that comes with them; a directory found moved before
// the save uses nothing up, and the texts wait in it for the next collect.
TEST(Messaging, TextsASaveUsedUpComeWithTheFailureItReportsAfter) {
  auto relay = connect();
  auto c = new_conversation(relay);
  send(c.alice->s, relay, "one");
  send(c.alice->s, relay, "two");
  // "session.json" then differs from what the save writes, and its
  // replacement file cannot be made: the save fails after the state file.
  const fs::path bob_dir = c.bob->dir.path();
  const Bytes meta = testing::read_file(bob_dir / SESSION_META_FILE);
  Bytes spaced = meta;
  spaced.push_back('\n');
  testing::write_file(bob_dir / SESSION_META_FILE, spaced);
  fs::create_directory(bob_dir / "session.json.tmp");
  fs::create_directory(bob_dir / "session.json.tmp" / "inside");
  auto got = collect_messages(c.bob->s, relay);
  ASSERT_TRUE(got.has_value()) << error_debug(got.error());
  EXPECT_EQ(got->texts, (Texts{"one", "two"}));
  ASSERT_TRUE(got->save_failure.has_value());
  EXPECT_TRUE(got->save_failure->text.starts_with("cannot write: ")) << error_debug(*got->save_failure);
  fs::remove_all(bob_dir / "session.json.tmp");
  EXPECT_EQ(collect(c.bob->s, relay), Texts{});
  EXPECT_EQ(testing::read_file(bob_dir / SESSION_META_FILE), meta) << "the next save repairs it";

  send(c.alice->s, relay, "three");
  const fs::path moved = bob_dir.string() + "-moved";
  got = collect_messages(c.bob->s, relay, [&] { fs::rename(bob_dir, moved); });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Error::state("session directory was replaced during this run"));
  auto there = open_session(moved, testing::kPassphrase);
  ASSERT_TRUE(there.has_value());
  EXPECT_EQ(collect(*there, relay), Texts{"three"});
  fs::rename(moved, bob_dir);
}

// The token is awaited with no lock held; a run that moved the session to
// another conversation meanwhile leaves this text nowhere to go.
TEST(Messaging, ASendWhoseConversationChangedMeanwhileSendsNothing) {
  auto relay = connect();
  auto c = new_conversation(relay);
  auto elsewhere = [&] {
    auto other = open_session(c.alice->dir.path(), testing::kPassphrase);
    if (!other) throw std::runtime_error("open: " + error_debug(other.error()));
    auto turn = lock_session(*other);
    if (!turn) throw std::runtime_error("lock: " + error_debug(turn.error()));
    auto group = create_group(*other);
    if (!group) throw std::runtime_error("create: " + error_debug(group.error()));
    other->meta.group_id = group->group_id();
    if (auto saved = save_session(*other, *turn); !saved) throw std::runtime_error("save");
    return group->group_id();
  };
  Bytes moved_to;
  recording_relay().intercept([&](const httplib::Request& req, httplib::Response&) {
    if (req.target == "/v1/tokens/issue" && moved_to.empty()) moved_to = elsewhere();
    return false;
  });
  recording_relay().clear_seen();
  auto r = send_message(c.alice->s, relay, "meant for bob");
  recording_relay().clear_intercept();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::state("conversation changed during this send"));
  EXPECT_TRUE(recording_relay().deposit_targets().empty());
  EXPECT_EQ(c.alice->s.meta.group_id, moved_to);
  EXPECT_EQ(collect(c.bob->s, relay), Texts{});
}

TEST(Messaging, APeersCommitMovesToTheNewEpochsQueue) {
  auto relay = connect();
  auto c = new_conversation(relay);
  const auto old_tag = *delivery_tag(c.alice->s);
  commit_and_merge(c.bob->s, relay, [](mls::Group& g, mls::EngineContext ctx, const mls::SignerRef& signer) {
    return g.commit_update(ctx, signer);
  });
  // Behind the commit in the same queue: a message of the new epoch, read in
  // the same fetch once the commit is merged.
  {
    auto g = load_group(*c.bob->s.meta.group_id, *c.bob->s.provider);
    ASSERT_TRUE(g.has_value());
    auto next = create_application_message(*g, c.bob->s, as_bytes("same fetch"), *c.bob->s.provider);
    ASSERT_TRUE(next.has_value());
    // Saved as send saves it, or bob's next send would take its generation again.
    ASSERT_TRUE(save(c.bob->s).has_value());
    ASSERT_TRUE(deposit(relay, old_tag, *next).has_value());
  }
  // Alice's own message of the old epoch, left in the old queue.
  send(c.alice->s, relay, "old epoch");
  EXPECT_EQ(collect(c.alice->s, relay), Texts{"same fetch"});
  const auto new_tag = *delivery_tag(c.alice->s);
  EXPECT_NE(new_tag, old_tag);
  EXPECT_EQ(new_tag, *delivery_tag(c.bob->s));
  recording_relay().clear_seen();
  send(c.alice->s, relay, "new epoch");
  EXPECT_EQ(collect(c.bob->s, relay), Texts{"new epoch"});
  // Both fetched the new epoch's queue only.
  for (const auto& r : recording_relay().seen())
    if (r.target.starts_with("/v1/queue/")) {
      EXPECT_EQ(r.target, "/v1/queue/" + hex_encode(new_tag));
    }
  send(c.bob->s, relay, "back");
  EXPECT_EQ(collect(c.alice->s, relay), Texts{"back"});
}

TEST(Messaging, AStoredProposalStopsSendingUntilACommit) {
  auto relay = connect();
  auto c = new_conversation(relay);
  {
    auto g = load_group(*c.bob->s.meta.group_id, *c.bob->s.provider);
    ASSERT_TRUE(g.has_value());
    EngineStorage storage(*c.bob->s.provider);
    auto proposal = g->propose_update(engine_context(storage, *c.bob->s.provider), signer_ref(c.bob->s));
    ASSERT_TRUE(proposal.has_value()) << proposal.error().message;
    deposit_into_conversation(c.bob->s, relay, *proposal);
  }
  EXPECT_EQ(collect(c.alice->s, relay), Texts{});
  const auto before = files_of(c.alice->s);
  for (const char* text : {"", "x"})
    EXPECT_EQ(send_message(c.alice->s, relay, text).error(), Error::message("create_message failed"));
  EXPECT_EQ(files_of(c.alice->s), before);

  commit_and_merge(c.bob->s, relay, [](mls::Group& g, mls::EngineContext ctx, const mls::SignerRef& signer) {
    return g.commit_update(ctx, signer);
  });
  EXPECT_EQ(collect(c.alice->s, relay), Texts{});
  send(c.alice->s, relay, "free again");
  EXPECT_EQ(collect(c.bob->s, relay), Texts{"free again"});
}

TEST(Messaging, ARemovalMakesSendAndCollectFail) {
  auto relay = connect();
  auto c = new_conversation(relay);
  const auto alice_leaf = load_group(*c.alice->s.meta.group_id, *c.alice->s.provider)->own_leaf_index();
  commit_and_merge(c.bob->s, relay,
                   [alice_leaf](mls::Group& g, mls::EngineContext ctx, const mls::SignerRef& signer) {
                     return g.commit_remove(ctx, alice_leaf, signer);
                   });
  EXPECT_EQ(collect(c.alice->s, relay), Texts{});
  auto g = load_group(*c.alice->s.meta.group_id, *c.alice->s.provider);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->status(), mls::GroupStatus::inactive);
  const auto before = files_of(c.alice->s);
  EXPECT_EQ(delivery_tag(c.alice->s).error(), Error::crypto("export failed"));
  EXPECT_EQ(send_message(c.alice->s, relay, "x").error(), Error::crypto("export failed"));
  EXPECT_EQ(collect_messages(c.alice->s, relay).error(), Error::crypto("export failed"));
  EXPECT_EQ(create_application_message(*g, c.alice->s, as_bytes("x"), *c.alice->s.provider).error(),
            Error::message("create_message failed"));
  EXPECT_EQ(files_of(c.alice->s), before);
}

}  // namespace
}  // namespace lumafen
