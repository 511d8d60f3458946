/*
 * Tests the secret tree that turns an encryption secret into handshake and application keys and
 * nonces for each leaf, together with the derivation of the sender data key and nonce.
 * Known-answer vectors fix the derived bytes. The Ratchets fixture builds trees from one fixed
 * secret, so separate trees act as sender, receiver or reference. Those tests cover handing each
 * generation out only once, the window of skipped keys, the forward distance limit, which node
 * secrets stay held, and the refusal of bad leaf counts. StoredTree tests that encode and decode
 * round-trip, that damaged or inconsistent state is refused, and that only the canonical byte form
 * decodes.
 */
#include "mls/secrets/secret_tree.h"

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/writer.h"
#include "mls/support/suite_under_test.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;

// Copies the secret into plain Bytes so that EXPECT_EQ can compare it with vector hex and print
// both sides on a mismatch.
Bytes b(const SecretBytes& s) { return to_bytes(s.view()); }

TEST(SecretTree, MatchesKnownAnswers) {
  const auto file = testing::load_vector_file("secret-tree.cs1-3.json");
  // A vector file that fails to load or is cut short would otherwise let the loop below pass
  // without checking anything.
  ASSERT_EQ(file.size(), 6u);
  for (const auto& v : file) {
    const auto id = v.at("cipher_suite").get<std::uint16_t>();
    const CipherSuite* suite = testing::suite_under_test(id);
    ASSERT_NE(suite, nullptr);
    const auto& leaves = v.at("leaves");
    SCOPED_TRACE("suite " + std::to_string(id) + ", " + std::to_string(leaves.size()) + " leaves");

    const auto& sd = v.at("sender_data");
    // The key and nonce come from the sender data secret and a sample taken from the start of the
    // ciphertext.
    auto sender = sender_data_key_and_nonce(*suite, hex_field(sd, "sender_data_secret"), hex_field(sd, "ciphertext"));
    ASSERT_TRUE(sender);
    EXPECT_EQ(b(sender->key), hex_field(sd, "key"));
    EXPECT_EQ(b(sender->nonce), hex_field(sd, "nonce"));

    auto tree = SecretTree::create(*suite, SecretBytes(hex_field(v, "encryption_secret")),
                                   static_cast<std::uint32_t>(leaves.size()));
    ASSERT_TRUE(tree) << tree.error().message;
    // Each leaf lists the generations the vector fixes, in the vector's order, so key_for must
    // also reach generations out of sequence.
    for (std::uint32_t leaf = 0; leaf < leaves.size(); ++leaf) {
      for (const auto& g : leaves[leaf]) {
        const auto generation = g.at("generation").get<std::uint32_t>();
        SCOPED_TRACE("leaf " + std::to_string(leaf) + " generation " + std::to_string(generation));
        auto hs = tree->key_for(leaf, RatchetType::handshake, generation);
        ASSERT_TRUE(hs) << hs.error().message;
        EXPECT_EQ(b(hs->key), hex_field(g, "handshake_key"));
        EXPECT_EQ(b(hs->nonce), hex_field(g, "handshake_nonce"));
        auto app = tree->key_for(leaf, RatchetType::application, generation);
        ASSERT_TRUE(app) << app.error().message;
        EXPECT_EQ(b(app->key), hex_field(g, "application_key"));
        EXPECT_EQ(b(app->nonce), hex_field(g, "application_nonce"));
      }
    }
    // Every leaf has now been asked for a key, so every node secret on every path has been split
    // down to the leaf ratchets and erased.
    EXPECT_EQ(tree->held_node_secrets(), 0u);
  }
}

// Suite 3 samples the first 32 bytes. A 10-byte ciphertext is sampled as it is: it gives a
// different key from a 40-byte ciphertext with the same first 10 bytes, so it is not padded out to
// the longer one's bytes. Cutting the 40 bytes to their first 32 changes nothing, so bytes beyond
// the sample are ignored.
TEST(SenderData, ShortCiphertextIsSampledWhole) {
  const CipherSuite& s = *testing::suite_under_test(3);
  const Bytes secret(32, 3), shorter(10, 0x42);
  Bytes longer = shorter;
  longer.resize(40, 0x17);
  auto a = sender_data_key_and_nonce(s, secret, shorter);
  auto b1 = sender_data_key_and_nonce(s, secret, longer);
  Bytes first32(longer.begin(), longer.begin() + 32);
  auto c = sender_data_key_and_nonce(s, secret, first32);
  ASSERT_TRUE(a && b1 && c);
  EXPECT_EQ(a->key.size(), 32u);
  EXPECT_EQ(a->nonce.size(), 12u);
  EXPECT_NE(b(a->key), b(b1->key));
  // Only the first Nh bytes count.
  EXPECT_EQ(b(b1->key), b(c->key));
  EXPECT_EQ(b(b1->nonce), b(c->nonce));
}

// tree() builds a suite 3 tree from 32 bytes of 0x5a, so two calls with the same arguments derive
// the same keys. The tests below rely on the default limits being a window of 5 and a forward
// distance of 1000.
class Ratchets : public ::testing::Test {
 protected:
  SecretTree tree(SenderRatchetLimits limits = {}, std::uint32_t n_leaves = 8) {
    auto t = SecretTree::create(suite_, SecretBytes(Bytes(32, 0x5a)), n_leaves, limits);
    EXPECT_TRUE(t);
    return std::move(*t);
  }
  const CipherSuite& suite_ = *testing::suite_under_test(3);
};

// next_key hands out generations 0, 1 and 2 in turn. key_for on the receiver must give the same
// key and nonce. After that the generation is refused on both trees: the receiver has used it, and
// the sender consumed it through next_key.
TEST_F(Ratchets, SenderAndReceiverAgreeAndEachKeyIsHandedOutOnce) {
  SecretTree sender = tree(), receiver = tree();
  for (std::uint32_t g = 0; g < 3; ++g) {
    auto sent = sender.next_key(5, RatchetType::application);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->generation, g);
    auto got = receiver.key_for(5, RatchetType::application, g);
    ASSERT_TRUE(got);
    EXPECT_EQ(b(got->key), b(sent->key));
    EXPECT_EQ(b(got->nonce), b(sent->nonce));
    EXPECT_FALSE(receiver.key_for(5, RatchetType::application, g));
    EXPECT_FALSE(sender.key_for(5, RatchetType::application, g));
  }
  // The two ratchets of a leaf are independent.
  auto hs = receiver.key_for(5, RatchetType::handshake, 0);
  ASSERT_TRUE(hs);
  // A fresh tree is needed here because the receiver has already used application generation 0 of
  // leaf 5.
  auto app0 = tree().key_for(5, RatchetType::application, 0);
  ASSERT_TRUE(app0);
  EXPECT_NE(b(hs->key), b(app0->key));
}

// reference hands out generations 0 to 12 in order and records each key. t then jumps straight to
// 10, which skips 0 to 9 and keeps only the last five of them. Taking 7 uses it up. Moving to 12
// narrows the window to 7 through 11, so 5 and 6 are dropped. 10 and 12 are used, and 8, 9 and 11
// are still kept.
TEST_F(Ratchets, KeepsAWindowOfSkippedKeysBehindTheNewest) {
  SecretTree reference = tree(), t = tree();
  std::vector<Bytes> keys;
  for (std::uint32_t g = 0; g <= 12; ++g) keys.push_back(b(reference.next_key(2, RatchetType::handshake)->key));

  auto k10 = t.key_for(2, RatchetType::handshake, 10);
  ASSERT_TRUE(k10);
  EXPECT_EQ(b(k10->key), keys[10]);
  // Tolerance 5: generations 5 to 9 are kept, 4 and older are gone.
  EXPECT_FALSE(t.key_for(2, RatchetType::handshake, 4));
  auto k7 = t.key_for(2, RatchetType::handshake, 7);
  ASSERT_TRUE(k7);
  EXPECT_EQ(b(k7->key), keys[7]);
  // Moving on to 12 drops 5 and 6; 8, 9 and 11 stay.
  ASSERT_TRUE(t.key_for(2, RatchetType::handshake, 12));
  EXPECT_FALSE(t.key_for(2, RatchetType::handshake, 5));
  EXPECT_FALSE(t.key_for(2, RatchetType::handshake, 6));
  EXPECT_FALSE(t.key_for(2, RatchetType::handshake, 7));
  for (std::uint32_t g : {11u, 9u, 8u}) {
    auto k = t.key_for(2, RatchetType::handshake, g);
    ASSERT_TRUE(k) << g;
    EXPECT_EQ(b(k->key), keys[g]) << g;
  }
  // The next send continues after the newest generation.
  auto next = t.next_key(2, RatchetType::handshake);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->generation, 13u);
}

// With a window of 0, asking for 3 keeps none of 0 to 2. Moving forward to 4 is still allowed.
TEST_F(Ratchets, NoToleranceKeepsNothing) {
  SecretTree t = tree({.out_of_order_tolerance = 0, .maximum_forward_distance = 1000});
  ASSERT_TRUE(t.key_for(0, RatchetType::application, 3));
  EXPECT_FALSE(t.key_for(0, RatchetType::application, 2));
  EXPECT_TRUE(t.key_for(0, RatchetType::application, 4));
}

// From a fresh ratchet, generation 1000 skips 0 to 999, which is exactly 1000 keys and is allowed.
// After that the next generation is 1001, so 2002 would skip 1001 keys and is refused, while 2001
// skips 1000. 2000 then falls inside the window. UINT32_MAX is refused as being far too distant.
TEST_F(Ratchets, RefusesToSkipMoreThanTheForwardDistance) {
  SecretTree t = tree();
  // 1001 would skip generations 0 to 1000.
  EXPECT_FALSE(t.key_for(1, RatchetType::application, 1001));
  // A refused request changes nothing.
  ASSERT_TRUE(t.key_for(1, RatchetType::application, 1000));
  EXPECT_FALSE(t.key_for(1, RatchetType::application, 2002));
  EXPECT_TRUE(t.key_for(1, RatchetType::application, 2001));
  EXPECT_TRUE(t.key_for(1, RatchetType::application, 2000));
  EXPECT_FALSE(t.key_for(1, RatchetType::application, UINT32_MAX));
}

// Eight leaves make nodes 0 to 14 with root 7, and at first only the root secret is held. Reaching
// node 10 splits 7, 11 and 9. That leaves 3, 13 and 8 held, while node 10 itself becomes leaf
// ratchets. Leaf 4 is node 8, so asking for it moves that held secret into ratchets, which leaves
// 2.
TEST_F(Ratchets, DerivesOnlyThePathToTheLeafAndErasesWhatItSplits) {
  SecretTree t = tree();
  EXPECT_EQ(t.held_node_secrets(), 1u);
  // Leaf 5 is node 10: its copath 8, 13 and 3 is held, nothing else.
  ASSERT_TRUE(t.key_for(5, RatchetType::application, 0));
  EXPECT_EQ(t.held_node_secrets(), 3u);
  ASSERT_TRUE(t.key_for(4, RatchetType::application, 0));
  EXPECT_EQ(t.held_node_secrets(), 2u);
}

// Leaf indices must be below the leaf count. The count must be a nonzero power of two, with 1
// accepted. For suite 3 the secret must be 32 bytes, so 31 is refused.
TEST_F(Ratchets, RefusesLeavesOutsideAndTreesThatAreNotAPowerOfTwo) {
  SecretTree t = tree();
  EXPECT_FALSE(t.key_for(8, RatchetType::application, 0));
  EXPECT_FALSE(t.next_key(UINT32_MAX, RatchetType::handshake));
  EXPECT_FALSE(SecretTree::create(suite_, SecretBytes(Bytes(32, 1)), 3));
  EXPECT_FALSE(SecretTree::create(suite_, SecretBytes(Bytes(32, 1)), 0));
  EXPECT_FALSE(SecretTree::create(suite_, SecretBytes(Bytes(31, 1)), 4));
  EXPECT_TRUE(SecretTree::create(suite_, SecretBytes(Bytes(32, 1)), 1));
}

}  // namespace
}  // namespace lumafen::mls

namespace lumafen::mls {
namespace {

// Reuses Ratchets::tree(), so a stored tree and a fresh reference tree share their secrets.
class StoredTree : public Ratchets {};

// Asking for leaf 3 at generation 4 keeps generations 0 to 3, and then 2 is used. Leaf 6 hands out
// handshake generation 0, so its next generation is 1. Only the encoded lengths are compared here.
// Byte equality is checked in UsedStateEncodesBackToItsBytes.
TEST_F(StoredTree, ContinuesWhereItStoppedWithItsKeptKeys) {
  SecretTree reference = tree(), used = tree();
  ASSERT_TRUE(used.key_for(3, RatchetType::application, 4));
  ASSERT_TRUE(used.key_for(3, RatchetType::application, 2));
  ASSERT_TRUE(used.next_key(6, RatchetType::handshake));

  auto restored = SecretTree::decode(suite_, used.encode().view());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->encode().view().size(), used.encode().view().size());
  EXPECT_EQ(restored->held_node_secrets(), used.held_node_secrets());
  // Kept generations 0, 1, 3 survive, 2 and 4 stay used.
  for (std::uint32_t g : {3u, 0u, 1u, 5u}) {
    auto got = restored->key_for(3, RatchetType::application, g);
    auto want = reference.key_for(3, RatchetType::application, g);
    ASSERT_TRUE(got && want) << g;
    EXPECT_EQ(b(got->key), b(want->key)) << g;
  }
  EXPECT_FALSE(restored->key_for(3, RatchetType::application, 2));
  EXPECT_FALSE(restored->key_for(3, RatchetType::application, 4));
  auto next = restored->next_key(6, RatchetType::handshake);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->generation, 1u);
  // Leaves not touched before still derive from the held node secrets.
  auto fresh = restored->key_for(0, RatchetType::handshake, 0);
  auto want = reference.key_for(0, RatchetType::handshake, 0);
  ASSERT_TRUE(fresh && want);
  EXPECT_EQ(b(fresh->key), b(want->key));
}

TEST_F(StoredTree, DamagedStateIsRefusedNeverMisread) {
  SecretTree used = tree();
  ASSERT_TRUE(used.key_for(3, RatchetType::application, 4));
  const SecretBytes state = used.encode();
  const Bytes bytes = to_bytes(state.view());
  // Every strict prefix of a valid state must be refused, including the empty one.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(SecretTree::decode(suite_, BytesView(bytes).first(n))) << n;
  }
  Bytes longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(SecretTree::decode(suite_, longer));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    Bytes damaged = bytes;
    // Flipping every bit of one byte at a time. The result may decode or fail, but it must not
    // crash.
    damaged[i] ^= 0xff;
    (void)SecretTree::decode(suite_, damaged);  // an error or a tree, never a crash
  }
  // A held node whose leaf also has ratchets would hand out keys twice.
  Writer w;
  // The layout is: leaf count, held node count, then each node index followed by its secret with a
  // varint length, then the count of leaf ratchets. Here nodes 1 and 0 are both held. Node 1 is
  // the root of a two-leaf tree.
  w.u32(2);  // two leaves
  w.u32(2);  // held: the root and leaf 0
  w.u32(1);
  ASSERT_TRUE(w.varint_bytes(Bytes(32, 1)));
  w.u32(0);
  ASSERT_TRUE(w.varint_bytes(Bytes(32, 2)));
  w.u32(0);  // no ratchets
  EXPECT_FALSE(SecretTree::decode(suite_, w.data()));
  // Nor may a leaf be left without any source.
  Writer lost;
  // Only node 0 is held and there are no ratchets, so leaf 1 (node 2) could be reached neither
  // from a held node nor from its own ratchets.
  lost.u32(2);
  lost.u32(1);
  lost.u32(0);
  ASSERT_TRUE(lost.varint_bytes(Bytes(32, 2)));
  lost.u32(0);
  EXPECT_FALSE(SecretTree::decode(suite_, lost.data()));
}

}  // namespace
}  // namespace lumafen::mls

namespace lumafen::mls {
namespace {

// A stored state written by hand, so that the test can order it as it likes.
struct StateSpec {
  struct Ratchet {
    std::uint32_t next = 0;
    std::vector<std::uint32_t> kept;
  };
  struct Leaf {
    std::uint32_t leaf = 0;
    Ratchet handshake, application;
  };
  std::uint32_t n_leaves = 0;
  std::vector<std::uint32_t> nodes;
  std::vector<Leaf> leaves;

  // Writes the same layout SecretTree::encode produces. Each node secret is 32 bytes filled with
  // the node index. Each leaf's handshake ratchet comes before its application ratchet, and each
  // ratchet is written as its secret, its next generation and its kept keys. Every kept key is the
  // generation, a 32-byte key filled with that generation's low byte and a 12-byte nonce.
  Bytes bytes() const {
    Writer w;
    w.u32(n_leaves);
    w.u32(static_cast<std::uint32_t>(nodes.size()));
    for (std::uint32_t n : nodes) {
      w.u32(n);
      EXPECT_TRUE(w.varint_bytes(Bytes(32, static_cast<std::uint8_t>(n))));
    }
    w.u32(static_cast<std::uint32_t>(leaves.size()));
    for (const Leaf& l : leaves) {
      w.u32(l.leaf);
      for (const Ratchet* r : {&l.handshake, &l.application}) {
        EXPECT_TRUE(w.varint_bytes(Bytes(32, 0x5e)));
        w.u32(r->next);
        w.u32(static_cast<std::uint32_t>(r->kept.size()));
        for (std::uint32_t g : r->kept) {
          w.u32(g);
          EXPECT_TRUE(w.varint_bytes(Bytes(32, static_cast<std::uint8_t>(g))));
          EXPECT_TRUE(w.varint_bytes(Bytes(12, 0x70)));
        }
      }
    }
    return w.take();
  }
};

// The stored state has one encoding: whatever decodes encodes back to the
// same bytes, so nodes, leaves and kept generations come in increasing order,
// once each, and only keys the ratchet could have kept (behind the newest
// generation handed out, next - 1, and within the out-of-order window).
TEST_F(StoredTree, OnlyTheCanonicalEncodingDecodes) {
  using L = StateSpec::Leaf;
  using R = StateSpec::Ratchet;
  // Worked window for next = 10: the newest generation handed out is 9, and with the window of 5
  // the keepable generations are 4 to 8. So 3 is too old and 9 was already used. For next = 2 only
  // 0 is keepable, and next = 0 allows nothing. In the four-leaf case, node 1 covers leaves 0 and
  // 1, node 4 is leaf 2, and leaf 3 has ratchets.
  struct Case {
    const char* what;
    StateSpec state;
    bool ok;
  } cases[] = {
      {"held nodes and ratchets in order", {4, {1, 4}, {{3, {}, {}}}}, true},
      {"held nodes out of order", {4, {4, 1}, {{3, {}, {}}}}, false},
      {"leaves in order", {2, {}, {{0, {}, {}}, {1, {}, {}}}}, true},
      {"leaves out of order", {2, {}, {{1, {}, {}}, {0, {}, {}}}}, false},
      {"leaf twice", {2, {}, {{0, {}, {}}, {0, {}, {}}, {1, {}, {}}}}, false},
      {"whole window kept", {1, {}, {L{0, R{10, {4, 5, 6, 7, 8}}, {}}}}, true},
      {"one more than the window kept", {1, {}, {L{0, R{10, {3, 4, 5, 6, 7, 8}}, {}}}}, false},
      {"window edge kept", {1, {}, {L{0, R{10, {4, 6, 8}}, R{2, {0}}}}}, true},
      {"kept generations out of order", {1, {}, {L{0, R{10, {8, 6}}, {}}}}, false},
      {"kept generation twice", {1, {}, {L{0, {}, R{10, {6, 6}}}}}, false},
      {"kept key outside the window", {1, {}, {L{0, {}, R{10, {3}}}}}, false},
      {"kept key far outside the window", {1, {}, {L{0, R{5000, {0, 4998}}, {}}}}, false},
      {"newest generation kept", {1, {}, {L{0, R{10, {9}}, {}}}}, false},
      {"kept key of an unused ratchet", {1, {}, {L{0, R{0, {0}}, {}}}}, false},
      {"kept key ahead of the ratchet", {1, {}, {L{0, R{5, {UINT32_MAX}}, {}}}}, false},
  };
  // A state that decodes must encode back to exactly its input bytes, so no two byte strings stand
  // for the same tree.
  for (const auto& c : cases) {
    const Bytes in = c.state.bytes();
    auto tree = SecretTree::decode(suite_, in);
    EXPECT_EQ(tree.has_value(), c.ok) << c.what;
    if (tree) {
      EXPECT_EQ(hex_encode(b(tree->encode())), hex_encode(in)) << c.what;
    }
  }
}

TEST_F(StoredTree, UsedStateEncodesBackToItsBytes) {
  SecretTree used = tree();
  // Leaf 3 keeps 4 to 8 and then uses 6. Leaf 1 keeps handshake 0 and 1. Leaf 6 hands out
  // application generation 0. Together these give a state with several leaves and kept keys.
  ASSERT_TRUE(used.key_for(3, RatchetType::application, 9));
  ASSERT_TRUE(used.key_for(3, RatchetType::application, 6));
  ASSERT_TRUE(used.key_for(1, RatchetType::handshake, 2));
  ASSERT_TRUE(used.next_key(6, RatchetType::application));
  const SecretBytes state = used.encode();
  auto restored = SecretTree::decode(suite_, state.view());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(hex_encode(b(restored->encode())), hex_encode(b(state)));
  // Damaged copies that still decode are still canonical.
  const Bytes bytes = b(state);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    Bytes damaged = bytes;
    // XOR with 0x81 changes both the high and the low bit of a byte, so it can move lengths,
    // counts and indices. Any copy that is still accepted must be canonical too.
    damaged[i] ^= 0x81;
    if (auto t = SecretTree::decode(suite_, damaged)) {
      EXPECT_EQ(hex_encode(b(t->encode())), hex_encode(damaged)) << i;
    }
  }
}

}  // namespace
}  // namespace lumafen::mls
