/*
 * Exercises the MLS wire codec: varint length headers read and written by Reader and Writer
 * against deserialization.json, presence bytes of optionals, whole-input decoding where spare
 * trailing bytes give their own left_over error, length-prefixed vectors, fixed arrays, open
 * enums, credentials, extensions, and the key packages and ratchet trees of messages.json. Where
 * decoding succeeds, serializing the value again must give back the original bytes, so encoding
 * and decoding are checked as a pair.
 */
#include <gtest/gtest.h>

#include "common/hex.h"
#include "mls/wire/codec.h"
#include "mls/wire/extension.h"
#include "mls/wire/group_context.h"
#include "mls/wire/key_package.h"
#include "mls/tree/node.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;
using testing::load_vector_file;

// The decode result is dereferenced unchecked, so only well-formed hex literals may be passed.
Bytes h(std::string_view s) { return *hex_decode(s); }

TEST(MlsCodec, VectorLengthHeadersFromTheVectorFile) {
  const auto cases = load_vector_file("deserialization.json");
  // The expected count fails the test if a different or cut-short vector file is loaded.
  ASSERT_EQ(cases.size(), 14u);
  for (const auto& c : cases) {
    const Bytes header = hex_field(c, "vlbytes_header");
    const auto length = c.at("length").get<std::uint64_t>();
    Reader r(header);
    std::uint64_t got = 0;
    ASSERT_TRUE(r.varint(got)) << hex_encode(header);
    EXPECT_EQ(got, length);
    // The header is the whole input, so the varint must consume every byte of it.
    EXPECT_TRUE(r.empty());
    Writer w;
    // Writing the same length must pick the same width of encoding to reproduce the header byte
    // for byte.
    ASSERT_TRUE(w.varint(length));
    EXPECT_EQ(w.data(), header);
    // The header alone announces bytes that are not there (except for 0).
    Reader body_reader(header);
    Bytes body;
    // decode_opaque reads the header and then needs that many bytes; only a length of 0 needs none
    // and succeeds.
    EXPECT_EQ(decode_opaque(body_reader, body).has_value(), length == 0);
  }
}

TEST(MlsCodec, OptionalPresenceIsZeroOrOne) {
  using Opt = std::optional<std::uint16_t>;
  // 00 means absent; 01 is followed by a big-endian uint16, here 0x0102.
  EXPECT_EQ(deserialize<Opt>(h("00")).value(), std::nullopt);
  EXPECT_EQ(deserialize<Opt>(h("010102")).value(), Opt{0x0102});
  auto two = deserialize<Opt>(h("020102"));
  // A presence byte of 2 counts as malformed input rather than as absence.
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().code, Errc::malformed);
  // Present, but only one of the two value bytes follows.
  EXPECT_FALSE(deserialize<Opt>(h("0101")));
  EXPECT_EQ(serialize(Opt{}).value(), h("00"));
  // 7 encodes as the presence byte 01 and then the two bytes 0007.
  EXPECT_EQ(serialize(Opt{7}).value(), h("010007"));
}

TEST(MlsCodec, LeftOverBytesAreTheirOwnFailure) {
  auto whole = deserialize<std::uint32_t>(h("01020304"));
  ASSERT_TRUE(whole);
  // Four bytes read big-endian give 0x01020304.
  EXPECT_EQ(*whole, 0x01020304u);
  auto longer = deserialize<std::uint32_t>(h("0102030405"));
  ASSERT_FALSE(longer);
  // One spare byte gives left_over, while the short input below gives malformed, so callers can
  // tell the two apart.
  EXPECT_EQ(longer.error().code, Errc::left_over);
  auto shorter = deserialize<std::uint32_t>(h("010203"));
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().code, Errc::malformed);
}

TEST(MlsCodec, VectorsTakeExactlyTheirLengthAndRefuseOversizedCounts) {
  struct Case {
    const char* hex;
    bool ok;
    std::size_t items;
  } cases[] = {
      {"00", true, 0},
      {"0400010002", true, 2},
      {"03000100", false, 0},        // half an item inside the vector
      {"05000100", false, 0},        // length beyond the input
      {"bfffffff00", false, 0},      // 2^30 - 1 announced, one byte present
      {"c000000000000001", false, 0},  // 0b11 prefix
      {"4002 0001", false, 0},       // non-minimal length (filtered below)
  };
  for (const auto& c : cases) {
    std::string s = c.hex;
    // Spaces only group the hex for reading and are removed before decoding.
    std::erase(s, ' ');
    auto got = deserialize<std::vector<std::uint16_t>>(h(s));
    EXPECT_EQ(got.has_value(), c.ok) << s;
    if (got) {
      EXPECT_EQ(got->size(), c.items);
    }
  }
}

TEST(MlsCodec, FixedArraysAndEnums) {
  // A fixed array has no length prefix: exactly four bytes are taken as they are.
  auto a = deserialize<std::array<std::uint8_t, 4>>(h("deadbeef"));
  ASSERT_TRUE(a);
  EXPECT_EQ(serialize(*a).value(), h("deadbeef"));
  using Guard = std::array<std::uint8_t, 4>;
  EXPECT_FALSE(deserialize<Guard>(h("deadbe")));
  // Unnamed code points of open registries survive a round trip.
  auto types = deserialize<std::vector<ExtensionType>>(h("040a0a0002"));
  ASSERT_TRUE(types);
  EXPECT_EQ(static_cast<unsigned>((*types)[0]), 0x0a0au);
  EXPECT_EQ((*types)[1], ExtensionType::ratchet_tree);
  EXPECT_EQ(serialize(*types).value(), h("040a0a0002"));
}

TEST(MlsCodec, CredentialOfUnknownTypeIsRefused) {
  // Type 0001 is basic, followed by the identity with its one-byte length 03 and "abc".
  auto basic = deserialize<Credential>(h("0001" "03616263"));
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic->identity, to_bytes(as_bytes("abc")));
  // Type 0002 carries a 6-byte vector of two certificates, each with its own length 02.
  auto x509 = deserialize<Credential>(h("0002" "06" "0201aa" "0201bb"));
  ASSERT_TRUE(x509);
  ASSERT_EQ(x509->certificates.size(), 2u);
  EXPECT_EQ(serialize(*x509).value(), h("0002" "06" "0201aa" "0201bb"));
  // Type 0003 is refused with unknown_value rather than skipped over.
  auto other = deserialize<Credential>(h("0003" "00"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, Errc::unknown_value);
}

TEST(MlsCodec, KnownExtensionBodiesAndUnknownOnesAsBytes) {
  RequiredCapabilities rc;
  rc.extension_types = {ExtensionType::ratchet_tree};
  rc.proposal_types = {ProposalType::add, static_cast<ProposalType>(0xfafa)};
  auto ext = make_extension(rc);
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->extension_type, ExtensionType::required_capabilities);
  // 02 0002 is the extension-type list, 04 0001 fafa the proposal-type list including the unnamed
  // 0xfafa, and 00 an empty third list.
  EXPECT_EQ(ext->extension_data, h("020002" "040001fafa" "00"));
  EXPECT_EQ(extension_body<RequiredCapabilities>(*ext).value(), rc);
  EXPECT_FALSE(extension_body<ExternalPub>(*ext));

  // 0b gives 11 bytes of extensions: ffff with 3 bytes 010203, kept as raw data, then 0004 with 2
  // bytes 01aa, which hold a body of length 1, aa.
  const Bytes list = h("0b" "ffff" "03010203" "0004" "0201aa");
  auto exts = deserialize<ExtensionList>(list);
  ASSERT_TRUE(exts);
  ASSERT_EQ(exts->size(), 2u);
  EXPECT_EQ((*exts)[0].extension_data, h("010203"));
  EXPECT_EQ(serialize(*exts).value(), list);
  // find_extension returns a pointer into the list, or nullptr when no entry has that type.
  const Extension* pub = find_extension(*exts, ExtensionType::external_pub);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(extension_body<ExternalPub>(*pub).value().external_pub, h("aa"));
  EXPECT_EQ(find_extension(*exts, ExtensionType::ratchet_tree), nullptr);
}

// The key packages and ratchet trees of the message vectors, ahead of the
// full message tests: the MLSMessage header (version, wire format) skipped.
TEST(MlsCodec, KeyPackagesAndRatchetTreesOfTheMessageVectorsRoundTrip) {
  const auto entries = load_vector_file("messages.json");
  ASSERT_EQ(entries.size(), 300u);
  for (const auto& e : entries) {
    const Bytes msg = hex_field(e, "mls_key_package");
    ASSERT_GE(msg.size(), 4u);
    // The four skipped bytes are protocol version 0001 and wire format 0005, the code of a key
    // package message.
    EXPECT_EQ(hex_encode(BytesView(msg).first(4)), "00010005");
    const BytesView body = BytesView(msg).subspan(4);
    auto kp = deserialize<KeyPackage>(body);
    ASSERT_TRUE(kp) << kp.error().message;
    // Serializing again must reproduce the body exactly, not just an equivalent key package.
    EXPECT_EQ(serialize(*kp).value(), to_bytes(body));

    const Bytes tree = hex_field(e, "ratchet_tree");
    auto nodes = deserialize<RatchetTreeExtension>(tree);
    ASSERT_TRUE(nodes) << nodes.error().message;
    EXPECT_EQ(serialize(*nodes).value(), tree);
  }
}

}  // namespace
}  // namespace lumafen::mls
