/*
 * Tests MLS message protection: signing framed content, sealing it as a public message with a
 * membership tag or as a private message under a secret tree, and opening it again. The first
 * fixture loads the public vectors for two suites. It opens the given messages and also
 * round-trips its own messages through the MlsMessage envelope. The second fixture builds a
 * four-leaf suite-3 group with separate sender and receiver secret trees made from one encryption
 * secret, so sending advances one tree and receiving advances the other. Messages sealed by hand
 * reach the receiver with generations, leaves and plaintexts that the normal send path does not
 * produce, which covers padding, the generation window, replay, refused input and sender checks.
 */
#include "mls/protection/message_protection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/hex.h"
#include "crypto/aead.h"
#include "mls/wire/mls_message.h"
#include "mls/wire/private_message_content.h"
#include "mls/wire/sender_data.h"
#include "mls/support/suite_under_test.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;

// Defaults to two leaves, the size of the vector groups.
SecretTree make_tree(const CipherSuite& suite, BytesView encryption_secret, std::uint32_t leaves = 2) {
  return SecretTree::create(suite, SecretBytes(encryption_secret), leaves).value();
}

// Gives an error message to stream after a failed check. It is empty on success, so it can be
// attached to any check.
std::string why(const auto& result) { return result ? std::string() : result.error().message; }

// Through the envelope and back, as the message travels.
template <class T>
T over_the_wire(const T& message) {
  // Wraps the message in an MlsMessage, serializes it and parses it back, so the tests also
  // exercise the wire encoding. If either step fails or the parsed body is another variant, the
  // checks record it and a default T is returned; the test's later comparisons then fail instead
  // of the test crashing.
  MlsMessage out;
  out.body = message;
  auto bytes = serialize(out);
  EXPECT_TRUE(bytes) << why(bytes);
  auto back = deserialize<MlsMessage>(bytes.value_or(Bytes{}));
  EXPECT_TRUE(back) << why(back);
  if (!back || !std::holds_alternative<T>(back->body)) return T{};
  return std::get<T>(back->body);
}

// ---------------------------------------------------------------------------
// The public vectors: leaf 1 of a two-member group sends each content both
// ways; we open the given messages and our own.

class MlsProtectionVectors : public ::testing::Test {
 protected:
  // One suite's vector: the group context and keys parsed once in SetUp, plus the raw JSON for the
  // per-content hex fields that are looked up later.
  struct Entry {
    const CipherSuite* suite = nullptr;
    GroupContext context;
    Bytes signature_priv, signature_pub, encryption_secret, sender_data_secret, membership_key;
    nlohmann::json json;
  };

  void SetUp() override {
    for (const auto& v : testing::load_vector_file("message-protection.cs1-3.json")) {
      Entry e;
      e.suite = testing::suite_under_test(v.at("cipher_suite").get<std::uint16_t>());
      ASSERT_NE(e.suite, nullptr);
      e.context.cipher_suite = e.suite->id();
      e.context.group_id = hex_field(v, "group_id");
      e.context.epoch = v.at("epoch").get<std::uint64_t>();
      e.context.tree_hash = hex_field(v, "tree_hash");
      e.context.confirmed_transcript_hash = hex_field(v, "confirmed_transcript_hash");
      e.signature_priv = hex_field(v, "signature_priv");
      e.signature_pub = hex_field(v, "signature_pub");
      e.encryption_secret = hex_field(v, "encryption_secret");
      e.sender_data_secret = hex_field(v, "sender_data_secret");
      e.membership_key = hex_field(v, "membership_key");
      e.json = v;
      entries_.push_back(std::move(e));
    }
    // Exactly two entries, one per suite in the file, so a suite that went missing cannot be
    // skipped silently.
    ASSERT_EQ(entries_.size(), 2u);
  }

  // Picks the vector's raw bytes for the kind. Application bytes are wrapped as they are, while
  // proposal and commit bytes are parsed, so the comparisons are between decoded contents.
  static Content raw_content(const Entry& e, const std::string& kind) {
    const Bytes raw = hex_field(e.json, kind.c_str());
    if (kind == "application") return ApplicationData{raw};
    if (kind == "proposal") return deserialize<Proposal>(raw).value();
    return deserialize<Commit>(raw).value();
  }

  // The key lookup the private path is given: only leaf 1, the vectors' sender, has a signature
  // key, and every other leaf yields none.
  static LeafSignatureKey sender_one(const Entry& e) {
    return [key = e.signature_pub](std::uint32_t leaf) -> std::optional<Bytes> {
      if (leaf == 1) return key;
      return std::nullopt;
    };
  }

  // Member 1 is the sender and "extra" is the authenticated data, so the authenticated data is
  // carried through both signing and protection.
  static FramedContent framed(const Entry& e, Content content) {
    FramedContent fc;
    fc.group_id = e.context.group_id;
    fc.epoch = e.context.epoch;
    fc.sender = Sender::member(1);
    fc.authenticated_data = to_bytes(as_bytes("extra"));
    fc.content = std::move(content);
    return fc;
  }

  std::vector<Entry> entries_;
};

TEST_F(MlsProtectionVectors, GivenPublicMessagesOpenToTheRawContent) {
  for (const auto& e : entries_) {
    for (const std::string kind : {"proposal", "commit"}) {
      SCOPED_TRACE("suite " + std::to_string(e.suite->id()) + " " + kind);
      // Field names are the kind with "_pub" appended, so "commit" reads "commit_pub".
      auto msg = deserialize<MlsMessage>(hex_field(e.json, (kind + "_pub").c_str()));
      ASSERT_TRUE(msg) << why(msg);
      auto opened = unprotect_public_message(*e.suite, std::get<PublicMessage>(msg->body), e.context,
                                             e.membership_key, e.signature_pub);
      ASSERT_TRUE(opened) << why(opened);
      EXPECT_EQ(opened->wire_format, WireFormat::mls_public_message);
      EXPECT_EQ(opened->content.sender, Sender::member(1));
      EXPECT_EQ(opened->content.content, raw_content(e, kind));
    }
  }
}

TEST_F(MlsProtectionVectors, OurPublicMessagesOpenAndApplicationDataIsRefused) {
  for (const auto& e : entries_) {
    for (const std::string kind : {"proposal", "commit", "application"}) {
      SCOPED_TRACE("suite " + std::to_string(e.suite->id()) + " " + kind);
      auto signed_content = sign_framed_content(*e.suite, WireFormat::mls_public_message,
                                                framed(e, raw_content(e, kind)), e.signature_priv, e.context);
      ASSERT_TRUE(signed_content) << why(signed_content);
      // A commit's auth gets a confirmation tag of the suite's hash length. Its bytes are
      // arbitrary and only need to come back unchanged.
      if (kind == "commit") signed_content->auth.confirmation_tag = Bytes(e.suite->hash_length(), 0x5a);
      auto protected_msg = protect_public_message(*e.suite, *signed_content, e.context, e.membership_key);
      // Application data cannot go out as a public message, so protection must fail for that kind.
      if (kind == "application") {
        EXPECT_FALSE(protected_msg);
        continue;
      }
      ASSERT_TRUE(protected_msg) << why(protected_msg);
      auto opened = unprotect_public_message(*e.suite, over_the_wire(*protected_msg), e.context, e.membership_key,
                                             e.signature_pub);
      ASSERT_TRUE(opened) << why(opened);
      // The whole AuthenticatedContent must come back equal, so the sender, authenticated data,
      // signature and tag all survive the round trip.
      EXPECT_EQ(*opened, *signed_content);
    }
  }
}

TEST_F(MlsProtectionVectors, GivenPrivateMessagesOpenToTheRawContent) {
  for (const auto& e : entries_) {
    for (const std::string kind : {"proposal", "commit", "application"}) {
      SCOPED_TRACE("suite " + std::to_string(e.suite->id()) + " " + kind);
      auto msg = deserialize<MlsMessage>(hex_field(e.json, (kind + "_priv").c_str()));
      ASSERT_TRUE(msg) << why(msg);
      // A fresh two-leaf tree for each message, so keys used up while opening one vector message
      // do not affect the next.
      SecretTree tree = make_tree(*e.suite, e.encryption_secret);
      auto opened = unprotect_private_message(*e.suite, std::get<PrivateMessage>(msg->body),
                                              {&tree, e.sender_data_secret}, e.context, sender_one(e));
      ASSERT_TRUE(opened) << why(opened);
      EXPECT_EQ(opened->wire_format, WireFormat::mls_private_message);
      EXPECT_EQ(opened->content.sender, Sender::member(1));
      EXPECT_EQ(opened->content.content, raw_content(e, kind));
    }
  }
}

TEST_F(MlsProtectionVectors, OurPrivateMessagesOpenWithTheReceiversTree) {
  OsRandom rng;
  for (const auto& e : entries_) {
    for (const std::string kind : {"proposal", "commit", "application"}) {
      // The padding values 0 and 1, 32 and 4096 cover both unpadded and rounded-up lengths for
      // every content kind.
      for (std::size_t padding : {0u, 1u, 32u, 4096u}) {
        SCOPED_TRACE("suite " + std::to_string(e.suite->id()) + " " + kind + " padding " + std::to_string(padding));
        auto signed_content = sign_framed_content(*e.suite, WireFormat::mls_private_message,
                                                  framed(e, raw_content(e, kind)), e.signature_priv, e.context);
        ASSERT_TRUE(signed_content) << why(signed_content);
        if (kind == "commit") signed_content->auth.confirmation_tag = Bytes(e.suite->hash_length(), 0xa5);
        // The sender and receiver trees come from the same secret but are separate objects, as on
        // two members, so each ratchets its own copy.
        SecretTree sender = make_tree(*e.suite, e.encryption_secret);
        SecretTree receiver = make_tree(*e.suite, e.encryption_secret);
        auto sealed = protect_private_message(*e.suite, *signed_content, {&sender, e.sender_data_secret}, padding, rng);
        ASSERT_TRUE(sealed) << why(sealed);
        // With padding 0 or 1 every size qualifies, and 0 would divide by zero, so only the larger
        // values are checked.
        if (padding > 1) {
          EXPECT_EQ(sealed->ciphertext.size() % padding, 0u);
        }
        auto opened = unprotect_private_message(*e.suite, over_the_wire(*sealed), {&receiver, e.sender_data_secret},
                                                e.context, sender_one(e));
        ASSERT_TRUE(opened) << why(opened);
        EXPECT_EQ(*opened, *signed_content);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Behaviour on a suite-3 group of four, leaf 1 sending, leaf 3 blank.

class MlsProtection : public ::testing::Test {
 protected:
  // Fixed seeds and secrets make every run derive the same keys. signer_ signs for the members;
  // stranger_ is a key that no member has.
  void SetUp() override {
    suite_ = testing::suite_under_test(0x0003);
    ASSERT_NE(suite_, nullptr);
    signer_ = suite_->signature_key_from_seed(Bytes(32, 0x11)).value();
    stranger_ = suite_->signature_key_from_seed(Bytes(32, 0x22)).value();
    encryption_secret_ = Bytes(32, 0x33);
    sender_data_secret_ = Bytes(32, 0x44);
    membership_key_ = Bytes(32, 0x55);
    context_.cipher_suite = suite_->id();
    context_.group_id = to_bytes(as_bytes("sixteen byte gid"));
    context_.epoch = 7;
    context_.tree_hash = Bytes(32, 0x66);
    context_.confirmed_transcript_hash = Bytes(32, 0x77);
    // Four leaves each, built twice from one secret: sends advance sender_tree_ and receives
    // advance receiver_tree_.
    sender_tree_.emplace(make_tree(*suite_, encryption_secret_, 4));
    receiver_tree_.emplace(make_tree(*suite_, encryption_secret_, 4));
  }

  FramedContent application(std::string_view text, std::uint32_t leaf = 1) const {
    FramedContent fc;
    fc.group_id = context_.group_id;
    fc.epoch = context_.epoch;
    fc.sender = Sender::member(leaf);
    fc.content = ApplicationData{to_bytes(as_bytes(text))};
    return fc;
  }

  AuthenticatedContent signed_private(const FramedContent& fc, BytesView key) const {
    return sign_framed_content(*suite_, WireFormat::mls_private_message, fc, key, context_).value();
  }

  // Signs as leaf 1 with the members' key and seals under sender_tree_, so each call takes leaf
  // 1's next application generation. On failure the check records it and an empty message is
  // returned.
  PrivateMessage send(std::string_view text, std::size_t padding = 0) {
    auto sealed = protect_private_message(*suite_, signed_private(application(text), signer_.private_key.view()),
                                          {&*sender_tree_, sender_data_secret_}, padding, rng_);
    EXPECT_TRUE(sealed) << why(sealed);
    return sealed.value_or(PrivateMessage{});
  }

  // Leaf 3 has no key, which makes it blank. Every other index, including those past the tree,
  // maps to signer_'s key, so refusing leaf 4 is left to the receiver's four-leaf tree.
  LeafSignatureKey members() const {
    return [key = signer_.public_key](std::uint32_t leaf) -> std::optional<Bytes> {
      if (leaf == 3) return std::nullopt;
      return key;
    };
  }

  Result<AuthenticatedContent> receive(const PrivateMessage& msg) {
    return unprotect_private_message(*suite_, msg, {&*receiver_tree_, sender_data_secret_}, context_, members());
  }

  // Seals an arbitrary plaintext as a private message of leaf `leaf`, the
  // way a faulty or hostile member could.
  PrivateMessage seal_by_hand(BytesView plaintext, std::uint32_t leaf, std::uint32_t generation,
                              std::uint32_t key_leaf, ContentType type = ContentType::application) {
    PrivateMessage msg;
    msg.group_id = context_.group_id;
    msg.epoch = context_.epoch;
    msg.content_type = type;
    // The sender's view may run further ahead than a receiver accepts.
    SecretTree keys = SecretTree::create(*suite_, SecretBytes(encryption_secret_), 4, {5, 1u << 20}).value();
    // The content key comes from key_leaf's ratchet for the content type at the given generation,
    // which need not match the leaf named in the sender data below.
    auto key =
        keys.key_for(key_leaf, type == ContentType::application ? RatchetType::application : RatchetType::handshake,
                     generation)
            .value();
    msg.ciphertext =
        suite_->aead_seal(key.key.view(), key.nonce.view(), private_content_aad(msg).value(), plaintext).value();
    // The sender data names `leaf` and `generation` with a zero reuse guard, whatever key was
    // actually used above.
    SenderData sd{leaf, generation, {0, 0, 0, 0}};
    // The sender-data key and nonce are derived from the ciphertext, which is why the content must
    // be sealed first.
    auto sk = sender_data_key_and_nonce(*suite_, sender_data_secret_, msg.ciphertext).value();
    msg.encrypted_sender_data =
        suite_->aead_seal(sk.key.view(), sk.nonce.view(), sender_data_aad(msg).value(), serialize(sd).value()).value();
    return msg;
  }

  // Builds the plaintext a private message carries: the content, its auth and `padding` bytes of
  // padding. The tests alter its tail to make that padding non-zero.
  Bytes plaintext_of(const AuthenticatedContent& ac, std::size_t padding) const {
    PrivateMessageContent pmc{ac.content.content, ac.auth, padding};
    return serialize(pmc).value();
  }

  const CipherSuite* suite_ = nullptr;
  SignatureKeyPair signer_, stranger_;
  Bytes encryption_secret_, sender_data_secret_, membership_key_;
  GroupContext context_;
  std::optional<SecretTree> sender_tree_, receiver_tree_;
  OsRandom rng_;
};

TEST_F(MlsProtection, PaddingFillsTheCiphertextToAWholeMultiple) {
  // With a 64-byte signature, texts of up to 4012 bytes fill one 4096-byte
  // ciphertext; one byte more needs two.
  struct Case {
    // For 50 bytes of text unpadded: 1 + 50 + 66 + 16 = 133. With padding 7: 1 + 5 + 66 + 16 = 88,
    // rounded up to 91 = 13 × 7. 4013 bytes take a two-byte length, so 2 + 4013 + 66 + 16 = 4097
    // needs two blocks.
    std::size_t text, padding, ciphertext;
  } cases[] = {{0, 4096, 4096}, {4012, 4096, 4096}, {4013, 4096, 8192}, {50, 0, 1 + 50 + 66 + 16},
               {50, 1, 1 + 50 + 66 + 16}, {5, 7, 91}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.text) + " bytes, padding " + std::to_string(c.padding));
    const PrivateMessage msg = send(std::string(c.text, 'x'), c.padding);
    EXPECT_EQ(msg.ciphertext.size(), c.ciphertext);
    auto opened = receive(msg);
    ASSERT_TRUE(opened) << why(opened);
    EXPECT_EQ(std::get<ApplicationData>(opened->content.content).data.size(), c.text);
  }
  const PrivateMessage full = send("", 4096);
  // An empty text padded to 4096 gives exactly 4158 bytes once framed as an MlsMessage, which pins
  // down the envelope's size.
  EXPECT_EQ(serialize(MlsMessage{full}).value().size(), 4158u);
}

TEST_F(MlsProtection, OutOfOrderWithinTheWindowAndEachKeyOnce) {
  std::vector<PrivateMessage> sent;
  // Four messages from leaf 1, at generations 0 to 3.
  for (int i = 0; i < 4; ++i) sent.push_back(send("m" + std::to_string(i)));
  // Opening them in the order 2, 0, 3, 1 requires the receiver to keep the keys it skipped. The
  // second pass over all four must then fail, because each key opens only one message.
  for (int i : {2, 0, 3, 1}) {
    auto opened = receive(sent[i]);
    ASSERT_TRUE(opened) << i << ": " << why(opened);
    EXPECT_EQ(std::get<ApplicationData>(opened->content.content).data, to_bytes(as_bytes("m" + std::to_string(i))));
  }
  for (const auto& msg : sent) EXPECT_FALSE(receive(msg)) << "replay";
}

TEST_F(MlsProtection, GenerationsBeyondTheForwardDistanceOrBehindTheWindowAreRefused) {
  // The same body, signed as leaf 1 with no padding, is sealed by hand at the chosen generations.
  const Bytes body = plaintext_of(signed_private(application("late"), signer_.private_key.view()), 0);
  // From a fresh receiver, 1001 is past the forward distance, while 1000 is the furthest accepted.
  EXPECT_FALSE(receive(seal_by_hand(body, 1, 1001, 1)));
  EXPECT_TRUE(receive(seal_by_hand(body, 1, 1000, 1)));
  // The window keeps the five generations before the newest.
  EXPECT_TRUE(receive(seal_by_hand(body, 1, 995, 1)));
  // With 1000 as the newest, 995 is five back and still kept; 994 is six back.
  EXPECT_FALSE(receive(seal_by_hand(body, 1, 994, 1)));
}

TEST_F(MlsProtection, RefusedMessagesUseUpNoKey) {
  // The genuine message, at leaf 1's generation 0, is opened only at the end, after every refused
  // case. If any refusal had used up that generation's key, this last open would fail.
  const PrivateMessage genuine = send("genuine");
  struct Case {
    const char* name;
    Errc code;
    PrivateMessage msg;
  };
  std::vector<Case> cases;
  {
    PrivateMessage m = genuine;
    m.ciphertext.back() ^= 1;  // the sample and so the sender data stay intact
    cases.push_back({"damaged ciphertext", Errc::crypto, m});
  }
  {
    PrivateMessage m = genuine;
    m.authenticated_data = to_bytes(as_bytes("x"));
    cases.push_back({"changed authenticated data", Errc::crypto, m});
  }
  {
    PrivateMessage m = genuine;
    // Damaging the sender data makes the leaf and generation unreadable, so no content key is
    // chosen at all.
    m.encrypted_sender_data[0] ^= 1;
    cases.push_back({"damaged sender data", Errc::crypto, m});
  }
  {
    PrivateMessage m = genuine;
    // A changed epoch is refused with invalid rather than crypto.
    m.epoch += 1;
    cases.push_back({"other epoch", Errc::invalid, m});
  }
  // Claims leaf 1 but is signed with stranger_'s key, while members() gives leaf 1 signer_'s key.
  const AuthenticatedContent forged = signed_private(application("forged"), stranger_.private_key.view());
  // Sealed by hand at leaf 1's generation 0, the same key the genuine message uses, so the final
  // open shows the failed signature check did not consume it.
  cases.push_back({"bad signature", Errc::invalid, seal_by_hand(plaintext_of(forged, 0), 1, 0, 1)});
  {
    // Eight padding bytes with the last set to 1. The content decrypts, but the padding must be
    // all zero, so the expected code is malformed.
    Bytes padded = plaintext_of(forged, 8);
    padded.back() = 1;
    cases.push_back({"non-zero padding", Errc::malformed, seal_by_hand(padded, 1, 0, 1)});
  }
  for (const auto& c : cases) {
    auto opened = receive(c.msg);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().code, c.code) << c.name << ": " << opened.error().message;
  }
  auto opened = receive(genuine);
  ASSERT_TRUE(opened) << why(opened);
  EXPECT_EQ(std::get<ApplicationData>(opened->content.content).data, to_bytes(as_bytes("genuine")));
}

TEST_F(MlsProtection, SenderDataMustNameANonBlankLeafInTheTree) {
  // Signed as leaf 3, which members() reports as blank, and sealed with leaf 3's own key, so only
  // the blank check can refuse it.
  const AuthenticatedContent from_three = signed_private(application("hi", 3), signer_.private_key.view());
  auto blank = receive(seal_by_hand(plaintext_of(from_three, 0), 3, 0, 3));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, Errc::invalid);
  const AuthenticatedContent from_one = signed_private(application("hi"), signer_.private_key.view());
  // The sender data names leaf 4, past leaves 0 to 3, while the key used is leaf 1's.
  auto outside = receive(seal_by_hand(plaintext_of(from_one, 0), 4, 0, 1));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code, Errc::invalid);
  // Sender data naming another leaf than the key's: the content does not open.
  EXPECT_FALSE(receive(seal_by_hand(plaintext_of(from_one, 0), 2, 0, 1)));
}

TEST_F(MlsProtection, SendingNeedsAMemberAndTheWireFormatSignedFor) {
  // Signed for the public wire format, so sealing it as private must fail, since the wire format
  // is part of what was signed.
  const auto as_public =
      sign_framed_content(*suite_, WireFormat::mls_public_message, application("x"), signer_.private_key.view(),
                          context_)
          .value();
  EXPECT_FALSE(protect_private_message(*suite_, as_public, {&*sender_tree_, sender_data_secret_}, 0, rng_));
  FramedContent external = application("x");
  // An external sender cannot even be signed for the private wire format.
  external.sender = {SenderType::external, 0};
  EXPECT_FALSE(sign_framed_content(*suite_, WireFormat::mls_private_message, external, signer_.private_key.view(),
                                   context_));
  // Leaf 4 is past the four-leaf sender tree, so there is no key to seal with.
  const auto beyond = signed_private(application("x", 4), signer_.private_key.view());
  EXPECT_FALSE(protect_private_message(*suite_, beyond, {&*sender_tree_, sender_data_secret_}, 0, rng_));
}

TEST_F(MlsProtection, PublicMessagesCheckTagSignatureGroupAndSender) {
  FramedContent fc = application("");
  fc.content = Proposal{Remove{2}};
  const auto ac =
      sign_framed_content(*suite_, WireFormat::mls_public_message, fc, signer_.private_key.view(), context_).value();
  // The content is a proposal, because application data cannot be public. It must open with the
  // right signature key and membership key before the damaged variants are tried.
  const PublicMessage good = protect_public_message(*suite_, ac, context_, membership_key_).value();
  ASSERT_TRUE(unprotect_public_message(*suite_, good, context_, membership_key_, signer_.public_key));

  PublicMessage bad_tag = good;
  bad_tag.membership_tag[0] ^= 1;
  PublicMessage changed = good;
  changed.content.authenticated_data = to_bytes(as_bytes("x"));
  // The unchanged message is checked against the next epoch's context.
  GroupContext later = context_;
  later.epoch += 1;
  PublicMessage as_application = good;
  // The content is swapped for application data after signing.
  as_application.content.content = ApplicationData{to_bytes(as_bytes("x"))};
  struct Case {
    const char* name;
    const PublicMessage& msg;
    const GroupContext& context;
    BytesView signature_key;
  } cases[] = {
      {"membership tag", bad_tag, context_, signer_.public_key},
      {"changed content", changed, context_, signer_.public_key},
      {"other epoch", good, later, signer_.public_key},
      {"other signer", good, context_, stranger_.public_key},
      {"application data", as_application, context_, signer_.public_key},
  };
  // Every case, from one tag bit to the wrong signer, is reported as invalid rather than crypto.
  for (const auto& c : cases) {
    auto opened = unprotect_public_message(*suite_, c.msg, c.context, membership_key_, c.signature_key);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().code, Errc::invalid) << c.name;
  }
}

TEST_F(MlsProtection, ExternalSendersProposeWithoutATag) {
  FramedContent fc = application("");
  fc.sender = {SenderType::external, 0};
  fc.content = Proposal{Remove{1}};
  const auto ac =
      sign_framed_content(*suite_, WireFormat::mls_public_message, fc, stranger_.private_key.view(), context_).value();
  // With an empty membership key, the external sender's message goes out without a tag.
  const PublicMessage msg = protect_public_message(*suite_, ac, context_, {}).value();
  EXPECT_TRUE(msg.membership_tag.empty());
  // Opened with no membership key after a round trip through the envelope.
  auto opened = unprotect_public_message(*suite_, over_the_wire(msg), context_, {}, stranger_.public_key);
  ASSERT_TRUE(opened) << why(opened);
  EXPECT_EQ(*opened, ac);

  PublicMessage commit = msg;
  // An external sender may propose but not commit, so the same message with a Commit body must be
  // refused.
  commit.content.content = Commit{};
  EXPECT_FALSE(unprotect_public_message(*suite_, commit, context_, {}, stranger_.public_key));
}

}  // namespace
}  // namespace lumafen::mls
