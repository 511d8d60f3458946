/*
 * Tests invite_peer and add_member against the shared recording relay, whose intercept hook lets a
 * test answer or refuse chosen requests, forward them to the real relay, or change the session
 * directory mid-request. An invite claims the peer's key package, validates it, creates a group
 * and adds the peer, stores the group and its Welcome as an unconfirmed invitation, gets a token
 * and deposits the Welcome into the peer's hex-named queue, then saves the group as the
 * conversation. The tests check what is saved, deposited and claimed when each step fails, and
 * when a later invite repeats or drops a stored invitation.
 */
#include "session/conversation/invite.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/hex.h"
#include "crypto/cipher_suite.h"
#include "mls/group/key_packages.h"
#include "mls/secrets/mls_crypto.h"
#include "relay/queue_fetch.h"
#include "session/conversation/collect.h"
#include "session/conversation/engine_storage.h"
#include "session/conversation/group_settings.h"
#include "session/conversation/groups.h"
#include "session/conversation/key_packages.h"
#include "session/conversation/send.h"
#include "session/conversation/support/conversation_fixture.h"
#include "session/store/unconfirmed_invitation.h"

namespace lumafen {
namespace {

using testing::connect;
using testing::files_of;
using testing::FixedClock;
using testing::hex_of;
using testing::new_session;
using testing::published_key_packages;
using testing::recording_relay;
using testing::unique_account;

// Answers every claim with `hex` and status 200.
void answer_claims_with(std::string hex) {
  // The hook returns false to leave a request to the relay and true once it has written the answer
  // itself.
  recording_relay().intercept([hex](const httplib::Request& req, httplib::Response& res) {
    // Only claim POSTs are caught, and every claim gets the same package, whichever account it
    // names.
    if (req.method != "POST" || !req.target.ends_with("/claim")) return false;
    res.set_content(hex, "text/plain");
    return true;
  });
}

// Refuses every deposit into the queue at `target` with 403, unseen by the relay.
void refuse_deposits_into(std::string target) {
  recording_relay().intercept([target](const httplib::Request& req, httplib::Response& res) {
    // An exact target match, so only that one peer's queue is refused.
    if (req.method != "POST" || req.target != target) return false;
    res.status = 403;
    return true;
  });
}

TEST(Invite, DepositsOnlyTheWelcomeIntoThePeersQueueAndSaves) {
  auto relay = connect();
  // A space and letters outside ASCII: the queue id is the text's bytes as typed.
  auto bob = new_session(unique_account("bob smith ëö"));
  ASSERT_TRUE(publish_key_packages(bob->s, relay, 2).has_value());
  auto alice = new_session(unique_account("alice"));
  // Drops bob's publish requests from the record, so that only alice's invite is counted.
  recording_relay().clear_seen();

  ASSERT_TRUE(invite_peer(alice->s, relay, bob->s.meta.account).has_value());
  // Exactly one deposit, the Welcome, into the queue named by the hex of bob's account bytes.
  EXPECT_EQ(recording_relay().deposit_targets(),
            std::vector<std::string>{"/v1/queue/" + hex_of(bob->s.meta.account)});
  ASSERT_TRUE(alice->s.meta.group_id.has_value());
  const Bytes first = *alice->s.meta.group_id;
  auto g = load_group(first, *alice->s.provider);
  ASSERT_TRUE(g.has_value());
  // Epoch 1 with two leaves: created at epoch 0, then moved on by the add of bob.
  EXPECT_EQ(g->epoch(), 1u);
  EXPECT_EQ(g->tree().leaf_count(), 2u);
  auto waiting = fetch_queue(relay, as_bytes(bob->s.meta.account));
  ASSERT_TRUE(waiting.has_value());
  ASSERT_EQ(waiting->size(), 1u);
  auto welcome = mls::deserialize<mls::MlsMessage>((*waiting)[0]);
  ASSERT_TRUE(welcome.has_value());
  EXPECT_EQ(welcome->wire_format(), mls::WireFormat::mls_welcome);

  // Reopening from disk shows the conversation was saved, not only set in memory.
  auto reopened = open_session(alice->dir.path(), testing::kPassphrase);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->meta.group_id, first);

  // A second invite replaces the conversation; the earlier group stays stored.
  ASSERT_TRUE(invite_peer(alice->s, relay, bob->s.meta.account).has_value());
  ASSERT_TRUE(alice->s.meta.group_id.has_value());
  EXPECT_NE(*alice->s.meta.group_id, first);
  // The replaced group is still loadable, in memory now and from disk after reopening.
  EXPECT_TRUE(load_group(first, *alice->s.provider).has_value());
  reopened = open_session(alice->dir.path(), testing::kPassphrase);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->meta.group_id, alice->s.meta.group_id);
  EXPECT_TRUE(load_group(first, *reopened->provider).has_value());
}

TEST(Invite, RefusedClaimsAndKeyPackagesSaveNothingAndDepositNothing) {
  auto relay = connect();
  auto bob = new_session(unique_account("bob"));
  const std::uint64_t long_ago = 1'600'000'000;
  ASSERT_TRUE(publish_key_packages(bob->s, relay, 1).has_value());
  // A second package made under a clock long past, so its lifetime ended well before alice
  // validates it; packages[1] below is that one.
  ASSERT_TRUE(publish_key_packages(bob->s, relay, 1, FixedClock(long_ago)).has_value());
  const auto packages = published_key_packages(bob->s.meta.account);
  ASSERT_EQ(packages.size(), 2u);
  const Bytes& good = packages[0];
  Bytes bad_signature = good;
  // Flips the low bit of the last byte; the case below expects this to fail validation.
  bad_signature.back() ^= 1;
  Bytes extra = good;
  extra.push_back(0);

  // An uppercased copy of bob's account, which must not pass as bob's identity.
  std::string upper = bob->s.meta.account;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string nobody = unique_account("nobody");
  struct Case {
    const char* what;
    std::optional<Bytes> claim;  // none: the relay's own answer
    std::string peer;
    Error error;
  };
  // Packages that do not decode, whether empty, foreign or with a byte left over, give malformed
  // key package. Packages that decode but are expired, badly signed, or bound to an account other
  // than the one invited give invalid key package. The last case lets the relay answer for an
  // account that never published.
  const Case cases[] = {
      {"no bytes", Bytes{}, bob->s.meta.account, Error::group("malformed key package")},
      {"bytes left over", extra, bob->s.meta.account, Error::group("malformed key package")},
      {"not a key package", Bytes{1, 2, 3}, bob->s.meta.account, Error::group("malformed key package")},
      {"expired", packages[1], bob->s.meta.account, Error::group("invalid key package")},
      {"bad signature", bad_signature, bob->s.meta.account, Error::group("invalid key package")},
      {"another identity", good, unique_account("carol"), Error::group("invalid key package")},
      {"the same name in another case", good, upper, Error::group("invalid key package")},
      {"no key package left", std::nullopt, nobody, Error::relay("no key package available for " + nobody)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto alice = new_session(unique_account("alice"));
    const auto before = files_of(alice->s);
    // Catches claims only when the case supplies the answer; otherwise the relay answers itself.
    if (c.claim) answer_claims_with(hex_encode(*c.claim));
    recording_relay().clear_seen();
    auto r = invite_peer(alice->s, relay, c.peer);
    // Cleared right after the call, so the next case and later tests see the plain relay.
    recording_relay().clear_intercept();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    // Whichever check fails, there is no deposit, no changed file and no conversation set.
    EXPECT_TRUE(recording_relay().deposit_targets().empty());
    EXPECT_EQ(files_of(alice->s), before);
    EXPECT_FALSE(alice->s.meta.group_id.has_value());
  }
}

TEST(Invite, FailuresBeforeTheGroupIsMadeSaveNothing) {
  auto relay = connect();
  auto bob = new_session(unique_account("bob"));
  ASSERT_TRUE(publish_key_packages(bob->s, relay, 2).has_value());
  auto alice = new_session(unique_account("alice"));
  const auto before = files_of(alice->s);

  // An unreachable relay.
  auto dead = connect();
  // The unreachable relay fails at the claim, before any group exists.
  dead.base = "http://127.0.0.1:1";
  auto r = invite_peer(alice->s, dead, bob->s.meta.account);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with("claim failed: ")) << r.error().text;
  EXPECT_EQ(files_of(alice->s), before);

  // A clock before 1970: the group cannot be created.
  r = invite_peer(alice->s, relay, bob->s.meta.account, testing::before_epoch_clock());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::group("create failed"));
  EXPECT_EQ(files_of(alice->s), before);
}

// The group and its Welcome are saved before the deposit, which the peer may
// have even when its answer says otherwise, but the group becomes the
// conversation only once a deposit is confirmed: the next invite of that
// peer repeats the same Welcome instead of starting a second group, and only
// a confirmed deposit lets a later invite start afresh.
TEST(Invite, AnUnconfirmedWelcomeIsRepeatedByTheNextInvite) {
  struct Case {
    const char* name;
    bool relay_stores_it;  // else the deposit is refused
    Error error;
  };
  // The second: the relay stored the Welcome, then the save that confirms it
  // could not be written.
  const Case cases[] = {{"deposit refused", false, Error::relay("deposit refused: HTTP 403 Forbidden")},
                        {"confirmation not saved", true, Error::crypto("cannot write store")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto relay = connect();
    auto bob = new_session(unique_account("bob"));
    ASSERT_TRUE(publish_key_packages(bob->s, relay, 2).has_value());
    auto alice = new_session(unique_account("alice"));
    const std::string peer = bob->s.meta.account;
    // The Welcome's deposit target; claims and token requests go to other paths.
    const std::string welcome_queue = "/v1/queue/" + hex_of(peer);
    // A directory at state.lumafen.tmp; the second case expects its presence to make the
    // confirming save fail with cannot write store.
    const auto blocker = alice->dir.path() / "state.lumafen.tmp";
    // Bodies of every Welcome deposit seen, in order, so that a repeat can be compared with the
    // first.
    auto deposited = [&] {
      std::vector<std::string> bodies;
      for (const auto& req : recording_relay().seen())
        if (req.method == "POST" && req.target == welcome_queue) bodies.push_back(req.body);
      return bodies;
    };
    // Counts claim POSTs; each bool adds as 0 or 1.
    auto claims = [&] {
      std::size_t n = 0;
      for (const auto& req : recording_relay().seen()) n += req.method == "POST" && req.target.ends_with("/claim");
      return n;
    };
    recording_relay().clear_seen();

    // In the refused case the relay never sees the deposit. Otherwise the deposit is forwarded so
    // the relay really stores it, and only then is the blocker made, so the failure hits the save
    // after a stored deposit. A forward with no answer becomes 502.
    recording_relay().intercept([&](const httplib::Request& req, httplib::Response& res) {
      if (req.method != "POST" || req.target != welcome_queue) return false;
      if (!c.relay_stores_it) {
        res.status = 403;
        return true;
      }
      auto stored = recording_relay().forward(req);
      std::filesystem::create_directory(blocker);
      res.status = stored ? stored->status : 502;
      return true;
    });
    auto r = invite_peer(alice->s, relay, peer);
    recording_relay().clear_intercept();
    // Removing the blocker lets the retries below save normally.
    std::filesystem::remove(blocker);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    auto reopened = open_session(alice->dir.path(), testing::kPassphrase);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_FALSE(reopened->meta.group_id.has_value()) << "the conversation changed before a confirmed deposit";
    // The result is an expected holding an optional: both the lookup and the invitation itself
    // must be present.
    auto recorded = recorded_invitation(*reopened->provider, peer);
    ASSERT_TRUE(recorded.has_value() && recorded->has_value()) << "the group was saved before the deposit";
    const Bytes first_group = (*recorded)->group_id;
    EXPECT_TRUE(load_group(first_group, *reopened->provider).has_value());

    // The retry takes the stored invitation: no second claim, the stored group made current, and a
    // byte-identical Welcome deposited again.
    ASSERT_TRUE(invite_peer(alice->s, relay, peer).has_value());
    EXPECT_EQ(claims(), 1u) << "a repeat claims nothing";
    EXPECT_EQ(alice->s.meta.group_id, first_group);
    const auto bodies = deposited();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], bodies[1]) << "the same Welcome went again";

    // Confirmed now: the next invite is a new conversation.
    ASSERT_TRUE(invite_peer(alice->s, relay, peer).has_value());
    // A confirmed deposit clears the stored invitation, so this invite claims afresh, taking the
    // second of bob's two packages.
    EXPECT_EQ(claims(), 2u);
    EXPECT_NE(alice->s.meta.group_id, first_group);
  }
}

// Whatever fails after the claim, the session stays in the conversation the
// user had: what they send still reaches that peer.
TEST(Invite, AFailedInviteKeepsTheConversationTheUserHad) {
  auto relay = connect();
  // alice and bob already share a conversation, which every case below must leave in place.
  auto c = testing::new_conversation(relay);
  auto carol = new_session(unique_account("carol"));
  ASSERT_TRUE(publish_key_packages(carol->s, relay, 3).has_value());
  const std::string peer = carol->s.meta.account;
  const std::string welcome_queue = "/v1/queue/" + hex_of(peer);
  const Bytes conversation = *c.alice->s.meta.group_id;
  struct Case {
    const char* what;
    std::string target;
    bool forward;  // the relay acts on it before the answer goes wrong
    int status;
    Error error;
  };
  // Issuance fails before any deposit. The other two fail at the Welcome's deposit, the last one
  // after the relay has stored it, since forward runs before the wrong status is sent.
  const Case cases[] = {
      {"issuance refused", "/v1/tokens/issue", false, 503,
       Error::relay("issuance refused: HTTP 503 Service Unavailable")},
      {"deposit refused", welcome_queue, false, 403, Error::relay("deposit refused: HTTP 403 Forbidden")},
      {"deposit stored, its answer lost", welcome_queue, true, 500,
       Error::relay("deposit refused: HTTP 500 Internal Server Error")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto before = files_of(c.alice->s);
    recording_relay().intercept([&](const httplib::Request& req, httplib::Response& res) {
      if (req.method != "POST" || req.target != k.target) return false;
      if (k.forward) (void)recording_relay().forward(req);
      res.status = k.status;
      return true;
    });
    auto r = invite_peer(c.alice->s, relay, peer);
    recording_relay().clear_intercept();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), k.error);
    EXPECT_EQ(c.alice->s.meta.group_id, conversation);
    // The meta file must never change. The other files are compared only when the failure comes
    // before the deposit, because the group and its invitation are saved ahead of the deposit.
    EXPECT_EQ(files_of(c.alice->s).meta, before.meta);
    if (k.target != welcome_queue) {
      EXPECT_EQ(files_of(c.alice->s), before);
    }
    auto reopened = open_session(c.alice->dir.path(), testing::kPassphrase);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->meta.group_id, conversation);

    const std::string text = std::string("still for bob after ") + k.what;
    // Sending still goes through the old group, and bob receives exactly this text.
    ASSERT_TRUE(send_message(c.alice->s, relay, text).has_value());
    auto got = collect_messages(c.bob->s, relay);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->texts, std::vector<std::string>{text});
  }
  // With no fault injected, the invite succeeds and moves alice away from the old conversation.
  ASSERT_TRUE(invite_peer(c.alice->s, relay, peer).has_value());
  EXPECT_NE(c.alice->s.meta.group_id, conversation);
}

// Each peer's invitation is kept apart: inviting somebody else meanwhile
// does not make the next invite of the first peer start a second group.
TEST(Invite, AnInviteOfAnotherPeerLeavesTheStoredInvitation) {
  auto relay = connect();
  auto carol = new_session(unique_account("carol"));
  auto dave = new_session(unique_account("dave"));
  ASSERT_TRUE(publish_key_packages(carol->s, relay, 2).has_value());
  ASSERT_TRUE(publish_key_packages(dave->s, relay, 1).has_value());
  auto alice = new_session(unique_account("alice"));
  const std::string carol_queue = "/v1/queue/" + hex_of(carol->s.meta.account);
  // carol's Welcome is refused, which leaves her invitation stored and unconfirmed.
  refuse_deposits_into(carol_queue);
  ASSERT_FALSE(invite_peer(alice->s, relay, carol->s.meta.account).has_value());
  recording_relay().clear_intercept();
  auto first = recorded_invitation(*alice->s.provider, carol->s.meta.account);
  ASSERT_TRUE(first.has_value() && first->has_value());

  // dave's invite confirms his own invitation and clears it, while carol's must survive this.
  ASSERT_TRUE(invite_peer(alice->s, relay, dave->s.meta.account).has_value());
  EXPECT_FALSE(recorded_invitation(*alice->s.provider, dave->s.meta.account)->has_value())
      << "a confirmed invitation is cleared";

  recording_relay().clear_seen();
  // No claim at all: carol's stored invitation is reused, its group becomes current, and nothing
  // stays recorded afterwards.
  ASSERT_TRUE(invite_peer(alice->s, relay, carol->s.meta.account).has_value());
  std::size_t claims = 0;
  for (const auto& req : recording_relay().seen()) claims += req.target.ends_with("/claim");
  EXPECT_EQ(claims, 0u);
  EXPECT_EQ(alice->s.meta.group_id, (*first)->group_id);
  EXPECT_EQ(recorded_invitations(*alice->s.provider)->size(), 0u);
}

// The save that makes the conversation current can fail after the state
// file took it: the invite has happened, and says so beside the failure.
TEST(Invite, AConfirmingSaveThatFailsAfterTheStateFileReportsTheInvitation) {
  auto relay = connect();
  auto bob = new_session(unique_account("bob"));
  ASSERT_TRUE(publish_key_packages(bob->s, relay, 1).has_value());
  auto alice = new_session(unique_account("alice"));
  const std::string peer = bob->s.meta.account;
  // A directory at session.json.tmp, made non-empty after the relay stored the Welcome; the test
  // expects it to fail the confirming save only after the state file was written.
  const auto blocker = alice->dir.path() / "session.json.tmp";
  recording_relay().intercept([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || req.target != "/v1/queue/" + hex_of(peer)) return false;
    auto stored = recording_relay().forward(req);
    std::filesystem::create_directories(blocker / "inside");
    res.status = stored ? stored->status : 502;
    return true;
  });
  auto r = invite_peer(alice->s, relay, peer);
  recording_relay().clear_intercept();
  std::filesystem::remove_all(blocker);
  ASSERT_TRUE(r.has_value()) << error_debug(r.error());
  // The invite succeeds and carries the save error beside it instead of failing.
  ASSERT_TRUE(r->save_failure.has_value());
  EXPECT_TRUE(r->save_failure->text.starts_with("cannot write: ")) << error_debug(*r->save_failure);
  auto reopened = open_session(alice->dir.path(), testing::kPassphrase);
  ASSERT_TRUE(reopened.has_value());
  ASSERT_TRUE(reopened->meta.group_id.has_value());
  EXPECT_EQ(reopened->meta.group_id, alice->s.meta.group_id);
  // Reopened, the group is current and the invitation is cleared, so the confirmation reached the
  // state file despite the failure.
  EXPECT_FALSE(recorded_invitation(*reopened->provider, peer)->has_value());
}

// Another run confirmed the stored invitation while this one waited for its
// token: the peer has it, and a copy now could come after that run's next
// invitation of the peer.
TEST(Invite, AStoredInvitationConfirmedMeanwhileIsNotDepositedAgain) {
  auto relay = connect();
  auto bob = new_session(unique_account("bob"));
  ASSERT_TRUE(publish_key_packages(bob->s, relay, 1).has_value());
  auto alice = new_session(unique_account("alice"));
  const std::string peer = bob->s.meta.account;
  const std::string welcome_queue = "/v1/queue/" + hex_of(peer);
  // The refusal leaves an unconfirmed invitation stored for bob, whose group is read next.
  refuse_deposits_into(welcome_queue);
  ASSERT_FALSE(invite_peer(alice->s, relay, peer).has_value());
  auto stored = recorded_invitation(*alice->s.provider, peer);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  const Bytes group = (*stored)->group_id;

  bool confirmed = false;
  // On the first token request, a second session on the same directory takes the session lock,
  // confirms the stored invitation, makes its group current and saves, as another run would.
  // Returning false then lets the issuance go on to the relay.
  recording_relay().intercept([&](const httplib::Request& req, httplib::Response&) {
    // `confirmed` makes this happen once only, whatever other requests follow.
    if (req.target != "/v1/tokens/issue" || confirmed) return false;
    confirmed = true;
    auto other = open_session(alice->dir.path(), testing::kPassphrase);
    if (!other) return false;
    auto turn = lock_session(*other);
    if (!turn || !clear_invitation(*other->provider, peer, group)) return false;
    other->meta.group_id = group;
    (void)save_session(*other, *turn);
    return false;
  });
  recording_relay().clear_seen();
  auto r = invite_peer(alice->s, relay, peer);
  recording_relay().clear_intercept();
  ASSERT_TRUE(confirmed);
  ASSERT_TRUE(r.has_value()) << error_debug(r.error());
  // No deposit follows: the invite finds the invitation confirmed meanwhile and only adopts its
  // group.
  EXPECT_TRUE(recording_relay().deposit_targets().empty());
  EXPECT_EQ(alice->s.meta.group_id, group);
}

// A directory put back from before the invite while its Welcome was on its
// way holds no such group: the run fails rather than name one in it.
TEST(Invite, ADirectoryPutBackFromBeforeTheInviteFailsItsConfirmation) {
  auto relay = connect();
  auto bob = new_session(unique_account("bob"));
  ASSERT_TRUE(publish_key_packages(bob->s, relay, 1).has_value());
  testing::TempDir scratch;
  auto alice = new_session(unique_account("alice"));
  const auto dir = alice->dir.path();
  const auto copy = scratch / "copy", moved = scratch / "moved";
  // A copy of alice's directory as it was before the invite.
  std::filesystem::copy(dir, copy);
  const auto before = files_of(alice->s);
  recording_relay().intercept([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || req.target != "/v1/queue/" + hex_of(bob->s.meta.account)) return false;
    auto stored = recording_relay().forward(req);
    // After the relay stores the Welcome, the live directory is moved aside and the earlier copy
    // put in its place.
    std::filesystem::rename(dir, moved);
    std::filesystem::copy(copy, dir);
    res.status = stored ? stored->status : 502;
    return true;
  });
  auto r = invite_peer(alice->s, relay, bob->s.meta.account);
  recording_relay().clear_intercept();
  ASSERT_FALSE(r.has_value());
  // Confirmation finds the directory swapped and fails with a state error instead of naming the
  // group.
  EXPECT_EQ(r.error(), Error::state("session directory was replaced during this run"));
  // The put-back directory matches the files from before the invite, so nothing was written into
  // it.
  EXPECT_EQ(files_of(alice->s), before);
}

TEST(Invite, AFailedAddSavesNothing) {
  // Validation does not look into the init key: one that is no X-Wing key,
  // properly signed, passes it and fails the add when the Welcome's secrets
  // are encrypted to it.
  auto relay = connect();
  auto bob = new_session(unique_account("bob"));
  // A real key package for bob, with his leaf, signer and current lifetime, to be altered below.
  auto built = mls::build_key_package(CONVERSATION_SUITE, leaf_parameters(bob->s, *leaf_lifetime(system_clock())),
                                      signer_ref(bob->s), bob->s.provider->rng());
  ASSERT_TRUE(built.has_value());
  mls::KeyPackage& kp = built->key_package;
  // A 7-byte init key, then the signature is recomputed over the altered package, so that only the
  // init key is wrong.
  kp.init_key = Bytes(7, 1);
  kp.signature = *mls::sign_with_label(*find_cipher_suite(CONVERSATION_SUITE), bob->s.signer.private_key.view(),
                                       "KeyPackageTBS", *mls::key_package_tbs(kp));
  // Every claim now returns this package; bob never published one.
  answer_claims_with(hex_encode(*mls::encode_key_package(kp)));

  auto alice = new_session(unique_account("alice"));
  const auto before = files_of(alice->s);
  recording_relay().clear_seen();
  auto r = invite_peer(alice->s, relay, bob->s.meta.account);
  recording_relay().clear_intercept();
  ASSERT_FALSE(r.has_value());
  // The add fails before any deposit, and alice's files stay as they were.
  EXPECT_EQ(r.error(), Error::group("add_members failed"));
  EXPECT_TRUE(recording_relay().deposit_targets().empty());
  EXPECT_EQ(files_of(alice->s), before);
}

TEST(AddMember, ChecksTheKeyPackageAgainstTheClockAndTheGroupState) {
  auto relay = connect();
  auto bob = new_session(unique_account("bob"));
  ASSERT_TRUE(publish_key_packages(bob->s, relay, 1).has_value());
  const Bytes kp = published_key_packages(bob->s.meta.account).at(0);
  const BytesView bob_id = as_bytes(bob->s.meta.account);

  auto alice = new_session(unique_account("alice"));
  auto g = create_group(alice->s);
  ASSERT_TRUE(g.has_value());
  // A clock before 1970 makes the package fail validation.
  EXPECT_EQ(add_member(*g, alice->s, kp, bob_id, *alice->s.provider, testing::before_epoch_clock()).error(),
            Error::group("invalid key package"));
  // Past the end of its lifetime.
  const std::uint64_t too_late = *system_clock().now_seconds() + LEAF_LIFETIME + 10;
  EXPECT_EQ(add_member(*g, alice->s, kp, bob_id, *alice->s.provider, FixedClock(too_late)).error(),
            Error::group("invalid key package"));

  // A group with an own commit pending cannot add.
  EngineStorage storage(*alice->s.provider);
  ASSERT_TRUE(g->commit_update(engine_context(storage, *alice->s.provider), signer_ref(alice->s)).has_value());
  EXPECT_EQ(add_member(*g, alice->s, kp, bob_id, *alice->s.provider).error(), Error::group("add_members failed"));

  // A fresh group has no pending commit, so the same package adds to it.
  auto h = create_group(alice->s);
  ASSERT_TRUE(h.has_value());
  auto added = add_member(*h, alice->s, kp, bob_id, *alice->s.provider);
  ASSERT_TRUE(added.has_value()) << error_debug(added.error());
  EXPECT_EQ(h->epoch(), 1u);
  EXPECT_EQ(h->status(), mls::GroupStatus::operational);
  auto commit = mls::deserialize<mls::MlsMessage>(added->commit);
  ASSERT_TRUE(commit.has_value());
  // The commit is a private message, in line with the ciphertext-only outgoing setting checked in
  // the groups tests.
  EXPECT_EQ(commit->wire_format(), mls::WireFormat::mls_private_message);
  auto welcome = mls::deserialize<mls::MlsMessage>(added->welcome);
  ASSERT_TRUE(welcome.has_value());
  EXPECT_EQ(welcome->wire_format(), mls::WireFormat::mls_welcome);
  auto stored = load_group(h->group_id(), *alice->s.provider);
  ASSERT_TRUE(stored.has_value());
  // The add is already in storage: a reload sees epoch 1.
  EXPECT_EQ(stored->epoch(), 1u);
}

}  // namespace
}  // namespace lumafen
