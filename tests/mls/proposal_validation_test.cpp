/*
 * Tests validate_proposal_list and path_required on proposal lists committed by leaf 0 of a
 * three-member tree. The fixture builds real signed leaves and key packages from one-byte tags, so
 * each signature, key and credential can be tied to a member. from() wraps a proposal with its
 * sender, and check() runs validation with the fixture's suite, tree and context. Accepted lists
 * also have their need for a path compared with the expected value. Refused lists are matched by a
 * substring of the error message, which tells apart which rule refused them.
 */
#include "mls/group/proposal_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mls/secrets/mls_crypto.h"
#include "mls/wire/key_package.h"

namespace lumafen::mls {
namespace {

constexpr CipherSuiteId kSuite = 0x004D;

// A tag repeated n times gives distinct keys, seeds and identities per member without real key
// generation.
Bytes filled(std::uint8_t tag, std::size_t n = 32) { return Bytes(n, tag); }

// Three members at leaves 0..2 (leaf 0 commits), leaf keys drawn from a tag.
class ProposalValidation : public ::testing::Test {
 protected:
  // Member with tag t sits at leaf t - 1, so tag 1 is the committer at leaf 0 and tag 3 is at leaf
  // 2.
  void SetUp() override {
    suite_ = find_cipher_suite(kSuite);
    ASSERT_NE(suite_, nullptr);
    context_.cipher_suite = kSuite;
    context_.group_id = to_bytes(as_bytes("proposal list"));
    for (std::uint8_t t = 1; t <= 3; ++t) {
      LeafNode leaf = signed_leaf(t, LeafNodeSource::commit, t - 1u);
      if (t == 1)
        tree_ = RatchetTree::with_first_leaf(leaf);
      else
        tree_.add_leaf(leaf);
    }
  }

  // The same tag always gives the same key pair, so an added client with tag 2 shares its
  // signature key with the member at leaf 1.
  SignatureKeyPair key(std::uint8_t tag) const { return *suite_->signature_key_from_seed(filled(tag)); }

  LeafNode signed_leaf(std::uint8_t tag, LeafNodeSource source, std::uint32_t index, std::uint8_t enc_tag = 0) {
    const SignatureKeyPair sig = key(tag);
    LeafNode leaf;
    // With no enc_tag the encryption key is 0x80 + tag, for example 0x82 for the member at leaf 1
    // (tag 2).
    leaf.encryption_key = filled(enc_tag ? enc_tag : static_cast<std::uint8_t>(0x80 + tag));
    leaf.signature_key = sig.public_key;
    leaf.credential = Credential::basic(filled(tag, 4));
    leaf.capabilities.versions = {ProtocolVersion::mls10};
    leaf.capabilities.cipher_suites = {kSuite};
    leaf.capabilities.credentials = {CredentialType::basic};
    leaf.leaf_node_source = source;
    // Only key-package leaves get a lifetime, and this one spans the whole 64-bit range so it is
    // never out of date.
    if (source == LeafNodeSource::key_package) leaf.lifetime = {0, ~std::uint64_t{0}};
    // The to-be-signed form takes the group id and leaf index, so a leaf signed for one index
    // carries a signature made over that index.
    auto tbs = leaf_node_tbs(leaf, context_.group_id, index);
    leaf.signature = *sign_with_label(*suite_, sig.private_key, "LeafNodeTBS", *tbs);
    return leaf;
  }

  Proposal add_of(std::uint8_t tag) {
    KeyPackage kp;
    kp.cipher_suite = kSuite;
    // The init key uses 0x40 + tag so it differs from the leaf's 0x80 + tag encryption key, which
    // the init-key rule needs.
    kp.init_key = filled(static_cast<std::uint8_t>(0x40 + tag));
    kp.leaf_node = signed_leaf(tag, LeafNodeSource::key_package, 0);
    const SignatureKeyPair sig = key(tag);
    kp.signature = *sign_with_label(*suite_, sig.private_key, "KeyPackageTBS", *key_package_tbs(kp));
    return Proposal{Add{kp}};
  }
  Proposal update_of(std::uint32_t leaf, std::uint8_t enc_tag) {
    // Signs with tag leaf + 1, the key of the member already at that leaf, so the update passes
    // the signature check unless it is sent from another leaf.
    return Proposal{Update{signed_leaf(static_cast<std::uint8_t>(leaf + 1), LeafNodeSource::update, leaf, enc_tag)}};
  }
  // Every proposal built here is sent by a member and has an empty first field.
  static PendingProposal from(std::uint32_t sender, Proposal p) { return {{}, std::move(p), Sender::member(sender)}; }

  Status check(const std::vector<PendingProposal>& list) {
    // Leaf 0 is passed as the committer in every case.
    return validate_proposal_list(*suite_, tree_, context_, 0, list);
  }

  const CipherSuite* suite_ = nullptr;
  GroupContext context_;
  RatchetTree tree_;
};

TEST_F(ProposalValidation, AcceptedListsAndWhetherTheyNeedAPath) {
  struct Case {
    const char* what;
    std::function<std::vector<PendingProposal>()> list;
    bool needs_path;
  };
  // Lists made only of Adds need no path; every other list here, the empty one included, does.
  const std::vector<Case> cases = {
      {"empty", [] { return std::vector<PendingProposal>{}; }, true},
      {"remove of another member", [] { return std::vector{from(0, Proposal{Remove{2}})}; }, true},
      {"add of a new client", [&] { return std::vector{from(0, add_of(9))}; }, false},
      {"two adds of different clients", [&] { return std::vector{from(0, add_of(9)), from(0, add_of(10))}; }, false},
      {"update by another member", [&] { return std::vector{from(1, update_of(1, 0x61))}; }, true},
      {"update of one and remove of another", [&] {
         return std::vector{from(1, update_of(1, 0x61)), from(1, Proposal{Remove{2}})};
       }, true},
      {"add of a present client whose leaf is removed with it", [&] {
         // Leaf 1 holds tag 2's key, so adding tag 2 is accepted only because the same list
         // removes leaf 1.
         return std::vector{from(0, Proposal{Remove{1}}), from(0, add_of(2))};
       }, true},
      {"group context extensions", [] { return std::vector{from(0, Proposal{GroupContextExtensions{}})}; }, true},
  };
  for (const Case& c : cases) {
    const auto list = c.list();
    const auto status = check(list);
    EXPECT_TRUE(status.has_value()) << c.what << ": " << status.error().message;
    EXPECT_EQ(path_required(list), c.needs_path) << c.what;
  }
}

TEST_F(ProposalValidation, RefusedLists) {
  Proposal bad_signature = add_of(9);
  // Flipping one bit of the first signature byte leaves everything else valid, so only the
  // signature check can refuse it.
  std::get<Add>(bad_signature.value).key_package.signature[0] ^= 1;
  Proposal init_is_encryption = add_of(9);
  {
    KeyPackage& kp = std::get<Add>(init_is_encryption.value).key_package;
    // The key package is re-signed after its init key is changed, so only the init-key rule fails.
    kp.init_key = kp.leaf_node.encryption_key;
    kp.signature = *sign_with_label(*suite_, key(9).private_key, "KeyPackageTBS", *key_package_tbs(kp));
  }
  Proposal other_suite = add_of(9);
  // Changed without re-signing, yet the case expects the cipher-suite message rather than a
  // signature one.
  std::get<Add>(other_suite.value).key_package.cipher_suite = 0x0001;
  // update_of(1, ...) is signed over index 1, so sending it from leaf 2 gives the bad-signature
  // case below.
  Proposal update_wrong_leaf = update_of(1, 0x61);  // signed for leaf 1, sent by leaf 2

  struct Case {
    const char* what;
    std::vector<PendingProposal> list;
    const char* fault;
  };
  // Each fault string is a substring the error message must contain, which pins down which rule
  // refused the list.
  const std::vector<Case> cases = {
      {"PreSharedKey", {from(1, Proposal{PreSharedKey{}})}, "PreSharedKey proposals are not followed"},
      {"ReInit", {from(1, Proposal{ReInit{}})}, "ReInit proposals are not followed"},
      {"ExternalInit", {from(0, Proposal{ExternalInit{}})}, "ExternalInit"},
      {"external sender", {{{}, Proposal{Remove{2}}, Sender{SenderType::external, 0}}}, "not from a member"},
      {"new member proposal", {{{}, add_of(9), Sender{SenderType::new_member_proposal, 0}}}, "not from a member"},
      {"sender is a blank leaf", {from(7, Proposal{Remove{2}})}, "blank leaf"},
      {"update by the committer", {from(0, update_of(0, 0x61))}, "Update by the committer"},
      {"update keeping its key", {from(1, update_of(1, 0x82))}, "keeps the encryption key"},
      {"update signed for another leaf", {from(2, update_wrong_leaf)}, "bad signature"},
      {"two updates of one leaf", {from(1, update_of(1, 0x61)), from(1, update_of(1, 0x62))}, "second change"},
      {"update and remove of one leaf", {from(1, update_of(1, 0x61)), from(2, Proposal{Remove{1}})},
       "second change"},
      {"two removes of one leaf", {from(0, Proposal{Remove{2}}), from(1, Proposal{Remove{2}})}, "second change"},
      {"remove of the committer", {from(1, Proposal{Remove{0}})}, "Remove of the committer"},
      {"remove of a blank leaf", {from(0, Proposal{Remove{3}})}, "Remove of a blank leaf"},
      {"remove beyond the tree", {from(0, Proposal{Remove{40}})}, "Remove of a blank leaf"},
      {"add of a member already present", {from(0, add_of(2))}, "already present"},
      {"the same client added twice", {from(0, add_of(9)), from(1, add_of(9))}, "added twice"},
      {"add with a bad signature", {from(0, bad_signature)}, "bad key package signature"},
      {"add whose init key is its encryption key", {from(0, init_is_encryption)}, "init key"},
      {"add of another suite", {from(0, other_suite)}, "another cipher suite"},
      {"two group context extensions",
       {from(0, Proposal{GroupContextExtensions{}}), from(1, Proposal{GroupContextExtensions{}})},
       "second GroupContextExtensions"},
  };
  for (const Case& c : cases) {
    const auto status = check(c.list);
    ASSERT_FALSE(status.has_value()) << c.what;
    // Uses find, so the stored messages may carry more text around the fault string.
    EXPECT_NE(status.error().message.find(c.fault), std::string::npos) << c.what << ": " << status.error().message;
  }
}

// Extensions a member cannot read would make the next epoch unusable for it.
TEST_F(ProposalValidation, GroupContextExtensionsEveryRemainingMemberSupports) {
  // No leaf built by the fixture lists any extension in its capabilities, so none supports this
  // type.
  const ExtensionType custom{0xff01};
  GroupContextExtensions gce{{Extension{custom, {}}}};
  // The remove takes out leaf 2, but leaves 0 and 1 stay and still do not support the extension.
  auto refused = check({from(0, Proposal{gce}), from(0, Proposal{Remove{2}})});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("does not support"), std::string::npos);
}

}  // namespace
}  // namespace lumafen::mls
