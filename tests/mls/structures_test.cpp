/*
 * Checks the wire encoding of MLS structures against hand-written hex. Selectors that are not
 * known must fail with unknown_value. A leaf node encodes differently for each source, and so does
 * the part its signature covers. The presence of the confirmation and membership tags follows the
 * content type and sender. The framed content TBS carries the group context only for some senders.
 * Other tests cover private content padding, the private message AADs, sender data, PSK ids and
 * group secrets. h turns spaced hex into bytes, and code_of reduces a decode to its error code.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/hex.h"
#include "mls/wire/group_secrets.h"
#include "mls/wire/mls_message.h"
#include "mls/tree/node.h"
#include "mls/wire/private_message_content.h"
#include "mls/wire/sender_data.h"

namespace lumafen::mls {
namespace {

// Spaces only group the fields for reading. The decode result is dereferenced without a check, so
// the hex in these tests has to be valid.
Bytes h(std::string s) {
  std::erase(s, ' ');
  return *hex_decode(s);
}

// On success this returns Errc value 255, so a decode that wrongly succeeds shows up as that value
// in the comparison.
template <class T>
Errc code_of(const Bytes& in) {
  auto v = deserialize<T>(in);
  return v ? static_cast<Errc>(255) : v.error().code;
}

TEST(MlsStructures, UnknownSelectorsAreRefusedAsUnknown) {
  struct Case {
    const char* what;
    std::function<Errc(const Bytes&)> decode;
    const char* hex;
  } cases[] = {
      {"sender type 5", code_of<Sender>, "05 00000000"},
      {"sender type 0", code_of<Sender>, "00"},
      {"credential type 3", code_of<Credential>, "0003 00"},
      {"psk type 3", code_of<PreSharedKeyId>, "03 00 00"},
      {"node type 3", code_of<Node>, "03"},
      {"proposal type 8", code_of<Proposal>, "0008 00000001"},
      {"proposal-or-ref type 3", code_of<ProposalOrRef>, "03 00"},
      {"content type 4", code_of<FramedContent>, "00 0000000000000000 01 00000000 00 04 00"},
      {"private content type 0", code_of<PrivateMessage>, "00 0000000000000000 00 00 00 00"},
      {"protocol version 2", code_of<MlsMessage>, "0002 0005"},
      {"wire format 6", code_of<MlsMessage>, "0001 0006"},
      {"wire format 0", code_of<MlsMessage>, "0001 0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(h(c.hex)), Errc::unknown_value) << c.what;
}

// The lifetime is set only for key_package and the parent hash only for commit, matching what each
// source puts on the wire.
LeafNode sample_leaf(LeafNodeSource source) {
  LeafNode leaf;
  leaf.encryption_key = h("aa");
  leaf.signature_key = h("bb");
  leaf.credential = Credential::basic(as_bytes("a"));
  leaf.capabilities.versions = {ProtocolVersion::mls10};
  leaf.leaf_node_source = source;
  if (source == LeafNodeSource::key_package) leaf.lifetime = {1, 2};
  if (source == LeafNodeSource::commit) leaf.parent_hash = h("cc");
  leaf.signature = h("dd");
  return leaf;
}

TEST(MlsStructures, LeafNodeOfEachSourceAndWhatItsSignatureCovers) {
  // Breakdown: encryption key aa and signature key bb, each with a one-byte length; then
  // credential type 1 with identity "a" (0x61); then the versions list holding 0001; then four
  // empty lists.
  const std::string head = "01aa 01bb 0001 0161 020001 00 00 00 00";
  struct Case {
    LeafNodeSource source;
    std::string source_part;
    std::string tbs_tail;  // after the extensions
  } cases[] = {
      {LeafNodeSource::key_package, "01 0000000000000001 0000000000000002", ""},
      {LeafNodeSource::update, "02", "02 6767 00000007"},
      {LeafNodeSource::commit, "03 01cc", "02 6767 00000007"},
  };
  for (const auto& c : cases) {
    const LeafNode leaf = sample_leaf(c.source);
    const Bytes wire = h(head + c.source_part + "00" + "01dd");
    EXPECT_EQ(serialize(leaf).value(), wire);
    EXPECT_EQ(deserialize<LeafNode>(wire).value(), leaf);
    EXPECT_EQ(leaf_node_tbs(leaf, h("6767"), 7).value(), h(head + c.source_part + "00" + c.tbs_tail));
  }
  // Source 4 is not a known source, so decoding stops there with unknown_value.
  EXPECT_EQ(code_of<LeafNode>(h(head + "04")), Errc::unknown_value);
}

FramedContent sample_content(SenderType sender, Content content) {
  FramedContent fc;
  fc.group_id = h("6767");
  fc.epoch = 3;
  // Only member and external senders carry an index (9 here). The other sender types get 0.
  fc.sender = {sender, sender == SenderType::member || sender == SenderType::external ? 9u : 0u};
  fc.authenticated_data = h("ad");
  fc.content = std::move(content);
  return fc;
}

// Only member senders carry a membership tag, and only commits carry a confirmation tag. The auth
// data is the signature 025151, followed for commits by c0c0. The membership tag 027777 is the
// last thing on the wire.
TEST(MlsStructures, AuthDataAndMembershipTagFollowContentTypeAndSender) {
  struct Case {
    SenderType sender;
    Content content;
    bool has_tag;
    bool has_confirmation;
  } cases[] = {
      {SenderType::member, ApplicationData{h("0102")}, true, false},
      {SenderType::member, Commit{}, true, true},
      {SenderType::external, Proposal{Remove{4}}, false, false},
      {SenderType::new_member_proposal, Proposal{Remove{4}}, false, false},
      {SenderType::new_member_commit, Commit{}, false, true},
  };
  for (const auto& c : cases) {
    PublicMessage pm;
    pm.content = sample_content(c.sender, c.content);
    pm.auth.signature = h("5151");
    if (c.has_confirmation) pm.auth.confirmation_tag = h("c0c0");
    if (c.has_tag) pm.membership_tag = h("7777");
    const Bytes wire = serialize(MlsMessage{pm}).value();
    auto back = deserialize<MlsMessage>(wire);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(std::get<PublicMessage>(back->body), pm);
    Writer auth;
    ASSERT_TRUE(encode(auth, pm.content.content_type(), pm.auth));
    EXPECT_EQ(auth.data(), c.has_confirmation ? h("025151 02c0c0") : h("025151"));
    const Bytes tail = c.has_tag ? h("027777") : Bytes{};
    ASSERT_GE(wire.size(), tail.size() + auth.size());
    EXPECT_EQ(Bytes(wire.end() - static_cast<std::ptrdiff_t>(tail.size()), wire.end()), tail);
    // One byte more is left over, never absorbed.
    Bytes longer = wire;
    longer.push_back(0);
    EXPECT_EQ(code_of<MlsMessage>(longer), Errc::left_over);
  }
}

TEST(MlsStructures, FramedContentTbsCarriesTheContextForMembersAndNewMemberCommits) {
  GroupContext ctx;
  ctx.cipher_suite = 3;
  ctx.group_id = h("6767");
  const Bytes ctx_bytes = serialize(ctx).value();
  struct Case {
    SenderType sender;
    bool with_context;
  } cases[] = {
      {SenderType::member, true},
      {SenderType::new_member_commit, true},
      {SenderType::external, false},
      {SenderType::new_member_proposal, false},
  };
  for (const auto& c : cases) {
    const FramedContent fc = sample_content(c.sender, ApplicationData{h("01")});
    const Bytes body = serialize(fc).value();
    auto tbs = framed_content_tbs(WireFormat::mls_private_message, fc, &ctx);
    ASSERT_TRUE(tbs);
    // 0001 0002 is protocol version 1 and wire format 2 (private message). They are followed by
    // the framed content and, for member and new-member-commit senders, the serialized context.
    Bytes want = concat({h("0001 0002"), body});
    if (c.with_context) want = concat({want, ctx_bytes});
    EXPECT_EQ(*tbs, want);
    // Without a context the TBS can only be built for senders whose TBS leaves it out.
    EXPECT_EQ(framed_content_tbs(WireFormat::mls_private_message, fc, nullptr).has_value(), !c.with_context);
  }
}

TEST(MlsStructures, PrivateContentPaddingMustBeAllZero) {
  PrivateMessageContent pc;
  pc.content = Proposal{Remove{2}};
  pc.auth.signature = h("5151");
  pc.padding_length = 6;
  Writer w;
  ASSERT_TRUE(encode(w, pc));
  const Bytes plain = w.take();
  // The plaintext is proposal type 3 (remove) of index 2, then the signature, then six zero
  // padding bytes. The content type is not written, which is why decoding is given it separately.
  EXPECT_EQ(plain, h("0003 00000002 025151 000000000000"));
  auto back = decode_private_message_content(plain, ContentType::proposal);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, pc);
  // Making any single padding byte nonzero must fail as malformed.
  for (std::size_t i = plain.size() - 6; i < plain.size(); ++i) {
    Bytes bad = plain;
    bad[i] = 0x80;
    auto r = decode_private_message_content(bad, ContentType::proposal);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Errc::malformed);
  }
  // No padding at all is fine; a plaintext cut inside the auth data is not.
  EXPECT_EQ(decode_private_message_content(h("0003 00000002 025151"), ContentType::proposal)->padding_length, 0u);
  EXPECT_FALSE(decode_private_message_content(h("0003 00000002 0251"), ContentType::proposal));
  // A commit's auth data also holds the confirmation tag.
  PrivateMessageContent commit;
  commit.content = Commit{};
  commit.auth = {h("51"), h("c0")};
  commit.padding_length = 2;
  Writer cw;
  ASSERT_TRUE(encode(cw, commit));
  // The empty commit encodes as two zero bytes, followed by the signature, the confirmation tag
  // and two padding bytes.
  EXPECT_EQ(cw.data(), h("00 00 0151 01c0 0000"));
  EXPECT_EQ(decode_private_message_content(cw.data(), ContentType::commit).value(), commit);
}

TEST(MlsStructures, PrivateMessageAadsAndSenderData) {
  PrivateMessage pm;
  pm.group_id = h("6767");
  pm.epoch = 0x0102;
  pm.content_type = ContentType::commit;
  pm.authenticated_data = h("adad");
  pm.encrypted_sender_data = h("e5");
  pm.ciphertext = h("c1c2");
  // The sender data AAD is the group id, the 8-byte epoch and the content type 03. The content AAD
  // adds the authenticated data to that.
  EXPECT_EQ(sender_data_aad(pm).value(), h("026767 0000000000000102 03"));
  EXPECT_EQ(private_content_aad(pm).value(), h("026767 0000000000000102 03 02adad"));
  const Bytes wire = serialize(MlsMessage{pm}).value();
  EXPECT_EQ(wire, h("0001 0002 026767 0000000000000102 03 02adad 01e5 02c1c2"));
  EXPECT_EQ(std::get<PrivateMessage>(deserialize<MlsMessage>(wire)->body), pm);

  // Leaf index 5, generation 16 (0x10) and a 4-byte reuse guard. A guard of only 3 bytes is
  // refused.
  const SenderData sd{5, 16, {1, 2, 3, 4}};
  EXPECT_EQ(serialize(sd).value(), h("00000005 00000010 01020304"));
  EXPECT_EQ(deserialize<SenderData>(h("00000005 00000010 01020304")).value(), sd);
  EXPECT_FALSE(deserialize<SenderData>(h("00000005 00000010 010203")));
}

TEST(MlsStructures, PskIdsAndGroupSecrets) {
  PreSharedKeyId resumption;
  resumption.psktype = PskType::resumption;
  resumption.usage = ResumptionPskUsage::branch;
  resumption.psk_group_id = h("6767");
  resumption.psk_epoch = 5;
  resumption.psk_nonce = h("aaaa");
  PreSharedKeyId external;
  external.psk_id = h("1d");
  external.psk_nonce = h("bb");

  GroupSecrets gs;
  gs.joiner_secret = SecretBytes(h("1111"));
  gs.path_secret = PathSecret{SecretBytes(h("2222"))};
  gs.psks = {resumption, external};
  const Bytes wire = serialize(gs).value();
  // Breakdown: joiner secret, path secret present (01), then a 0x15 = 21-byte PSK list. The
  // resumption id takes 16 bytes: type 02, usage 03, group id, 8-byte epoch and nonce. The
  // external id takes 5: type 01, id 1d and nonce bb.
  EXPECT_EQ(wire, h("021111 01 022222 15 02 03 026767 0000000000000005 02aaaa 01 011d 01bb"));
  auto back = deserialize<GroupSecrets>(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(to_bytes(back->joiner_secret.view()), h("1111"));
  ASSERT_TRUE(back->path_secret);
  EXPECT_EQ(to_bytes(back->path_secret->path_secret.view()), h("2222"));
  EXPECT_EQ(back->psks, gs.psks);
  EXPECT_EQ(code_of<GroupSecrets>(h("021111 02")), Errc::malformed);  // presence octet 2
}

}  // namespace
}  // namespace lumafen::mls
