/*
 * Tests process_handshake on proposals sent to a two-member group at epoch 4. An accepted proposal
 * comes back as a ReceivedProposal with its sender, its body and a reference computed over the
 * serialized AuthenticatedContent. A table of refused inputs checks that each error message names
 * its cause. The fixture builds the group state for every test, and proposal() frames a body for
 * that state's group and epoch, so each case changes only the field under test.
 */
#include "mls/group/handshake_processing.h"

#include <gtest/gtest.h>

#include "mls/secrets/mls_crypto.h"
#include "mls/wire/codec.h"

namespace lumafen::mls {
namespace {

constexpr CipherSuiteId kSuite = 0x004D;

// Two members with signed leaves; the content is never signed here, since
// the signature is checked before processing.
class HandshakeProcessing : public ::testing::Test {
 protected:
  // The context fields are set before any leaf is built because leaf() signs over the group id and
  // the leaf index. The tree then holds leaves 0 and 1.
  void SetUp() override {
    suite_ = find_cipher_suite(kSuite);
    ASSERT_NE(suite_, nullptr);
    state_.epoch.context.cipher_suite = kSuite;
    state_.epoch.context.group_id = Bytes(16, 0x6a);
    state_.epoch.context.epoch = 4;
    state_.epoch.tree = RatchetTree::with_first_leaf(leaf(1, 0));
    state_.epoch.tree.add_leaf(leaf(2, 1));
  }

  // The signature key is derived from a seed made of the tag, so the same tag always gives the
  // same key. The leaf is signed with the "LeafNodeTBS" label over a TBS that binds the current
  // group id and the given index.
  LeafNode leaf(std::uint8_t tag, std::uint32_t index) {
    const SignatureKeyPair sig = *suite_->signature_key_from_seed(Bytes(32, tag));
    LeafNode l;
    l.encryption_key = Bytes(32, static_cast<std::uint8_t>(0x80 + tag));
    l.signature_key = sig.public_key;
    l.credential = Credential::basic(Bytes(4, tag));
    l.capabilities.credentials = {CredentialType::basic};
    l.leaf_node_source = LeafNodeSource::commit;
    l.signature = *sign_with_label(*suite_, sig.private_key, "LeafNodeTBS",
                                   *leaf_node_tbs(l, state_.epoch.context.group_id, index));
    return l;
  }

  // Frames the proposal as a private message for the state's current group and epoch, with member
  // 1 as the default sender. The signature is a fixed 64-byte filler.
  AuthenticatedContent proposal(Proposal p, Sender sender = Sender::member(1)) {
    AuthenticatedContent ac;
    ac.wire_format = WireFormat::mls_private_message;
    ac.content.group_id = state_.epoch.context.group_id;
    ac.content.epoch = state_.epoch.context.epoch;
    ac.content.sender = sender;
    ac.content.content = std::move(p);
    ac.auth.signature = Bytes(64, 1);
    return ac;
  }

  const CipherSuite* suite_ = nullptr;
  GroupState state_;
};

TEST_F(HandshakeProcessing, ProposalComesBackWithItsReference) {
  const AuthenticatedContent ac = proposal(Proposal{Remove{0}});
  auto processed = process_handshake(*suite_, state_, ac);
  ASSERT_TRUE(processed.has_value()) << processed.error().message;
  const auto& received = std::get<ReceivedProposal>(*processed).proposal;
  // The expected reference is recomputed separately from the serialized content, so any change to
  // what the reference covers shows up here.
  EXPECT_EQ(received.ref.value, *make_proposal_ref(*suite_, *serialize(ac)));
  EXPECT_EQ(received.sender, Sender::member(1));
  EXPECT_EQ(received.proposal, Proposal{Remove{0}});

  // Another wire format is another AuthenticatedContent, so another reference.
  AuthenticatedContent public_ac = ac;
  public_ac.wire_format = WireFormat::mls_public_message;
  auto other = process_handshake(*suite_, state_, public_ac);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(std::get<ReceivedProposal>(*other).proposal.ref, received.ref);
}

TEST_F(HandshakeProcessing, RefusedProposals) {
  // A copy with active cleared. The cases hold pointers to it and to state_, and both outlive the
  // loop.
  GroupState inactive = state_;
  inactive.active = false;
  struct Case {
    const char* what;
    AuthenticatedContent content;
    const GroupState* state;
    const char* fault;
  };
  AuthenticatedContent old_epoch = proposal(Proposal{Remove{0}});
  // Epoch 4 becomes 3, one behind the state's.
  old_epoch.content.epoch -= 1;
  AuthenticatedContent other_group = proposal(Proposal{Remove{0}});
  // Flipping the low bit of the first byte keeps the 16-byte length, so only the value differs.
  other_group.content.group_id[0] ^= 1;
  // Each fault is a substring the error message must contain. Index 3 lies past leaves 0 and 1,
  // yet the expected text for it is "blank leaf". Member 9 is likewise past the tree.
  const std::vector<Case> cases = {
      {"PreSharedKey", proposal(Proposal{PreSharedKey{}}), &state_, "PreSharedKey proposals are not followed"},
      {"ReInit", proposal(Proposal{ReInit{}}), &state_, "ReInit proposals are not followed"},
      {"ExternalInit", proposal(Proposal{ExternalInit{}}), &state_, "ExternalInit"},
      {"external sender", proposal(Proposal{Remove{0}}, Sender{SenderType::external, 0}), &state_, "non-members"},
      {"new member", proposal(Proposal{Remove{0}}, Sender{SenderType::new_member_proposal, 0}), &state_,
       "non-members"},
      {"sender beyond the tree", proposal(Proposal{Remove{0}}, Sender::member(9)), &state_, "not a member"},
      {"remove of a blank leaf", proposal(Proposal{Remove{3}}), &state_, "blank leaf"},
      {"old epoch", old_epoch, &state_, "another epoch"},
      {"other group", other_group, &state_, "another group"},
      {"inactive group", proposal(Proposal{Remove{0}}), &inactive, "inactive"},
  };
  for (const Case& c : cases) {
    auto processed = process_handshake(*suite_, *c.state, c.content);
    ASSERT_FALSE(processed.has_value()) << c.what;
    // The substring match lets the rest of the message vary, and the full message is printed when
    // it fails.
    EXPECT_NE(processed.error().message.find(c.fault), std::string::npos) << c.what << ": " << processed.error().message;
  }
}

}  // namespace
}  // namespace lumafen::mls
