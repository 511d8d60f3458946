/*
 * Keeps one epoch's secret tree as two maps: node secrets not yet split, and per-leaf handshake
 * and application ratchets. ratchet() splits held secrets down one leaf's path the first time that
 * leaf is used and turns the leaf's secret into its two ratchets. advance_to() moves a ratchet
 * forward and keeps keys for recently skipped generations; next_key and key_for are the sending
 * and receiving calls built on it. encode and decode store this state, and decode checks that its
 * held nodes and ratchets could have come from one tree.
 */
#include "mls/secrets/secret_tree.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "common/reader.h"
#include "common/writer.h"
#include "mls/tree/tree_math.h"

namespace lumafen::mls {

namespace {

CryptoResult<KeyAndNonce> ratchet_key_and_nonce(const CipherSuite& suite, BytesView secret, std::uint32_t generation) {
  auto key = derive_tree_secret(suite, secret, "key", generation, suite.aead_key_length());
  if (!key) return std::unexpected(key.error());
  auto nonce = derive_tree_secret(suite, secret, "nonce", generation, suite.aead_nonce_length());
  if (!nonce) return std::unexpected(nonce.error());
  return KeyAndNonce{std::move(*key), std::move(*nonce)};
}

}  // namespace

CryptoResult<SecretTree> SecretTree::create(const CipherSuite& suite, SecretBytes encryption_secret,
                                            std::uint32_t n_leaves, SenderRatchetLimits limits) {
  // The leaf count must be a power of two within max_leaf_count; for example, 8 passes and 6
  // fails.
  if (n_leaves == 0 || n_leaves > max_leaf_count || !std::has_single_bit(n_leaves)) {
    return crypto_fail("secret tree needs a power-of-two leaf count");
  }
  if (encryption_secret.size() != suite.kdf_length()) return crypto_fail("encryption secret has the wrong length");
  SecretTree tree(suite, n_leaves, limits);
  // The whole tree starts as a single held secret at the root, and ratchet() derives everything
  // else when it is needed.
  tree.nodes_.emplace(root_node(n_leaves), std::move(encryption_secret));
  return tree;
}

CryptoResult<SecretTree::Ratchet*> SecretTree::ratchet(std::uint32_t leaf, RatchetType type) {
  if (leaf >= n_leaves_) return crypto_fail("leaf index outside the secret tree");
  auto found = leaves_.find(leaf);
  if (found == leaves_.end()) {
    const std::uint32_t target = leaf_to_node(leaf);
    // The lowest node on the leaf's path whose secret is still held.
    std::uint32_t x = target;
    // Walks up from the leaf's own node to the nearest held secret; reaching the root without
    // finding one means nothing on the path is held.
    while (!nodes_.contains(x)) {
      auto p = parent_node(x, n_leaves_);
      if (!p) return crypto_fail("secret tree has lost the leaf's secret");
      x = *p;
    }
    const std::size_t nh = suite_->kdf_length();
    // Splits one level at a time, so each sibling off the path stays held for its own leaves
    // later.
    while (x != target) {
      auto it = nodes_.find(x);
      auto l = expand_with_label(*suite_, it->second.view(), "tree", as_bytes("left"), nh);
      if (!l) return std::unexpected(l.error());
      auto r = expand_with_label(*suite_, it->second.view(), "tree", as_bytes("right"), nh);
      if (!r) return std::unexpected(r.error());
      const std::uint32_t left = *left_child(x), right = *right_child(x);
      // A parent is erased only after both children are derived, so a failure midway leaves each
      // node either held or split, never lost.
      nodes_.erase(it);
      nodes_.emplace(left, std::move(*l));
      nodes_.emplace(right, std::move(*r));
      // A target index below x is taken to lie in the left subtree, which relies on node indexes
      // growing from left to right.
      x = target < x ? left : right;
    }
    auto it = nodes_.find(target);
    auto hs = expand_with_label(*suite_, it->second.view(), "handshake", {}, nh);
    if (!hs) return std::unexpected(hs.error());
    auto app = expand_with_label(*suite_, it->second.view(), "application", {}, nh);
    if (!app) return std::unexpected(app.error());
    // The leaf node's secret is dropped once both ratchet secrets exist; after that the leaf is
    // found in leaves_.
    nodes_.erase(it);
    LeafRatchets fresh;
    fresh.handshake.secret = std::move(*hs);
    fresh.application.secret = std::move(*app);
    found = leaves_.emplace(leaf, std::move(fresh)).first;
  }
  // std::map keeps element addresses stable across later inserts, so this pointer survives other
  // leaves being added.
  return type == RatchetType::handshake ? &found->second.handshake : &found->second.application;
}

CryptoResult<RatchetKey> SecretTree::advance_to(Ratchet& r, std::uint32_t generation) {
  // The last generation is never reached, so `next` cannot wrap.
  if (generation == UINT32_MAX) return crypto_fail("sender ratchet exhausted");
  // Callers pass only generation >= next, so this unsigned difference is the number of steps; for
  // example, next 3 and generation 1004 give 1001, which the default distance of 1000 refuses.
  if (generation - r.next > limits_.maximum_forward_distance) return crypto_fail("generation too far ahead");
  const std::size_t nh = suite_->kdf_length();
  // Work on copies so a failure leaves the ratchet as it was.
  SecretBytes secret = r.secret;
  std::map<std::uint32_t, KeyAndNonce> kept;
  std::optional<KeyAndNonce> wanted;
  for (std::uint32_t g = r.next;; ++g) {
    // Skipped generations outside the kept window need no key at all.
    if (g == generation || generation - g <= limits_.out_of_order_tolerance) {
      auto kn = ratchet_key_and_nonce(*suite_, secret.view(), g);
      if (!kn) return std::unexpected(kn.error());
      if (g == generation) {
        wanted = std::move(*kn);
      } else {
        kept.emplace(g, std::move(*kn));
      }
    }
    // The secret also advances past the requested generation, so the stored secret is that of
    // generation + 1, matching the new next.
    auto following = derive_tree_secret(*suite_, secret.view(), "secret", g, nh);
    if (!following) return std::unexpected(following.error());
    secret = std::move(*following);
    if (g == generation) break;
  }
  // The ratchet itself changes only here, after every derivation has succeeded.
  r.secret = std::move(secret);
  r.next = generation + 1;
  // Forget keys that fell out of the window behind the newest generation.
  std::erase_if(r.kept, [&](const auto& e) { return generation - e.first > limits_.out_of_order_tolerance; });
  // No duplicate can meet here: the old kept generations all lie below the old next, and the new
  // ones lie at or above it.
  r.kept.merge(kept);
  return RatchetKey{generation, std::move(wanted->key), std::move(wanted->nonce)};
}

CryptoResult<RatchetKey> SecretTree::next_key(std::uint32_t leaf, RatchetType type) {
  auto r = ratchet(leaf, type);
  if (!r) return std::unexpected(r.error());
  // Sending always takes the next generation, so nothing is skipped and no keys are kept.
  return advance_to(**r, (*r)->next);
}

CryptoResult<RatchetKey> SecretTree::key_for(std::uint32_t leaf, RatchetType type, std::uint32_t generation) {
  auto r = ratchet(leaf, type);
  if (!r) return std::unexpected(r.error());
  Ratchet& ratchet = **r;
  // A generation at or past next advances the ratchet; an older one can only be served from the
  // kept map.
  if (generation >= ratchet.next) return advance_to(ratchet, generation);
  auto it = ratchet.kept.find(generation);
  if (it == ratchet.kept.end()) return crypto_fail("generation already used or no longer kept");
  RatchetKey out{generation, std::move(it->second.key), std::move(it->second.nonce)};
  // The key is erased as it is handed out, so a second request for the same generation fails.
  ratchet.kept.erase(it);
  return out;
}

namespace {

// Secrets, keys and nonces are at most a few dozen bytes: a <V> length of one
// or two bytes.
std::size_t opaque_size(std::size_t n) { return (n < 0x40 ? 1 : 2) + n; }

void put_opaque(Writer& w, BytesView b) {
  // Cannot fail below 2^30 bytes.
  (void)w.varint_bytes(b);
}

// A stored value whose length differs from the suite's is rejected, for example 16 bytes where Nh
// is 32.
bool get_secret(Reader& r, std::size_t length, SecretBytes& out) {
  BytesView v;
  if (!r.varint_bytes(v) || v.size() != length) return false;
  out = SecretBytes(v);
  return true;
}

}  // namespace

SecretBytes SecretTree::encode() const {
  const std::size_t nh = suite_->kdf_length();
  const std::size_t key_nonce = opaque_size(suite_->aead_key_length()) + opaque_size(suite_->aead_nonce_length());
  // This sum mirrors the layout written below field by field, so any change to the layout must
  // change it too.
  std::size_t size = 4 + 4 + nodes_.size() * (4 + opaque_size(nh)) + 4;
  for (const auto& [leaf, r] : leaves_) {
    size += 4;
    for (const Ratchet* x : {&r.handshake, &r.application}) size += opaque_size(nh) + 4 + 4 + x->kept.size() * (4 + key_nonce);
  }
  Writer w;
  // Sized up front so that no secret is left behind in a reallocated buffer.
  w.reserve(size);
  w.u32(n_leaves_);
  w.u32(static_cast<std::uint32_t>(nodes_.size()));
  for (const auto& [node, secret] : nodes_) {
    w.u32(node);
    put_opaque(w, secret.view());
  }
  w.u32(static_cast<std::uint32_t>(leaves_.size()));
  for (const auto& [leaf, r] : leaves_) {
    w.u32(leaf);
    for (const Ratchet* x : {&r.handshake, &r.application}) {
      put_opaque(w, x->secret.view());
      w.u32(x->next);
      w.u32(static_cast<std::uint32_t>(x->kept.size()));
      for (const auto& [generation, kn] : x->kept) {
        w.u32(generation);
        put_opaque(w, kn.key.view());
        put_opaque(w, kn.nonce.view());
      }
    }
  }
  Bytes raw = w.take();
  SecretBytes out(raw);
  // raw is wiped once out holds the state.
  wipe(raw);
  return out;
}

CryptoResult<SecretTree> SecretTree::decode(const CipherSuite& suite, BytesView state, SenderRatchetLimits limits) {
  const auto bad = [] { return crypto_fail("secret tree state is malformed"); };
  const std::size_t nh = suite.kdf_length();
  Reader r(state);
  std::uint32_t n_leaves = 0, count = 0;
  if (!r.u32(n_leaves) || n_leaves == 0 || n_leaves > max_leaf_count || !std::has_single_bit(n_leaves)) return bad();
  SecretTree tree(suite, n_leaves, limits);
  const std::uint32_t width = node_width(n_leaves);

  // Nodes, leaves and kept generations each in increasing order, as encode
  // writes them, so that a state has one encoding only.
  if (!r.u32(count)) return bad();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t node = 0;
    SecretBytes secret;
    if (!r.u32(node) || node >= width || !get_secret(r, nh, secret)) return bad();
    // Requiring strictly increasing indexes rejects both duplicates and reordered entries.
    if (!tree.nodes_.empty() && node <= tree.nodes_.rbegin()->first) return bad();
    tree.nodes_.emplace_hint(tree.nodes_.end(), node, std::move(secret));
  }
  if (!r.u32(count)) return bad();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t leaf = 0;
    if (!r.u32(leaf) || leaf >= n_leaves) return bad();
    if (!tree.leaves_.empty() && leaf <= tree.leaves_.rbegin()->first) return bad();
    LeafRatchets ratchets;
    for (Ratchet* x : {&ratchets.handshake, &ratchets.application}) {
      std::uint32_t kept = 0;
      // A next of UINT32_MAX is refused, because advance_to never lets next reach that value.
      if (!get_secret(r, nh, x->secret) || !r.u32(x->next) || x->next == UINT32_MAX || !r.u32(kept)) return bad();
      for (std::uint32_t k = 0; k < kept; ++k) {
        std::uint32_t generation = 0;
        KeyAndNonce kn;
        if (!r.u32(generation) || !get_secret(r, suite.aead_key_length(), kn.key) ||
            !get_secret(r, suite.aead_nonce_length(), kn.nonce)) {
          return bad();
        }
        // Only skipped generations behind the newest one handed out (next - 1)
        // and within the out-of-order window of it are ever kept.
        if (std::uint64_t{generation} + 1 >= x->next || x->next - 1 - generation > limits.out_of_order_tolerance)
          return bad();
        if (!x->kept.empty() && generation <= x->kept.rbegin()->first) return bad();
        x->kept.emplace_hint(x->kept.end(), generation, std::move(kn));
      }
    }
    tree.leaves_.emplace_hint(tree.leaves_.end(), leaf, std::move(ratchets));
  }
  // Trailing bytes also make the state malformed.
  if (!r.empty()) return bad();

  // Each leaf's secrets come from exactly one place: no held node below or
  // above another, none on the path of a leaf that already has its ratchets,
  // and together they cover every leaf.
  std::uint64_t covered = tree.leaves_.size();
  for (const auto& [node, secret] : tree.nodes_) {
    for (auto p = parent_node(node, n_leaves); p; p = parent_node(*p, n_leaves)) {
      // A held node with a held ancestor would give its leaves two sources.
      if (tree.nodes_.contains(*p)) return bad();
    }
    // Each held node covers 2^level leaves, and together with the leaves that have ratchets the
    // sum must equal n_leaves; for example, 4 leaves could be one held level-1 node plus two
    // leaves with ratchets.
    covered += std::uint64_t{1} << node_level(node);
  }
  for (const auto& [leaf, ratchets] : tree.leaves_) {
    for (std::optional<std::uint32_t> p = leaf_to_node(leaf); p; p = parent_node(*p, n_leaves)) {
      if (tree.nodes_.contains(*p)) return bad();
    }
  }
  if (covered != n_leaves) return bad();
  return tree;
}

CryptoResult<KeyAndNonce> sender_data_key_and_nonce(const CipherSuite& suite, BytesView sender_data_secret,
                                                    BytesView ciphertext) {
  // Key and nonce both use this same sample, so the receiver must sample the ciphertext exactly as
  // the sender did.
  const BytesView sample = ciphertext.first(std::min(ciphertext.size(), suite.kdf_length()));
  auto key = expand_with_label(suite, sender_data_secret, "key", sample, suite.aead_key_length());
  if (!key) return std::unexpected(key.error());
  auto nonce = expand_with_label(suite, sender_data_secret, "nonce", sample, suite.aead_nonce_length());
  if (!nonce) return std::unexpected(nonce.error());
  return KeyAndNonce{std::move(*key), std::move(*nonce)};
}

}  // namespace lumafen::mls
