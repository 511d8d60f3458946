/*
 * Keeps a binary tree of secrets that starts with only the root. ratchet() walks up from a leaf to
 * the lowest node still held, then splits each node into its two children on the way down, erasing
 * the parent. At the leaf it splits the secret into handshake and application ratchets and erases
 * the leaf secret. Each ratchet holds the secret for its next generation plus keys kept for
 * skipped generations. next_key takes the next generation, key_for may jump ahead or use a kept
 * key once, and sender_data_key_and_nonce stands apart from the tree.
 */
#include "mls/secret_tree.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "mls/tree_math.h"

namespace lumafen::mls {

namespace {

// Key and nonce for one generation come from the same ratchet secret, separated by their labels
// and the generation number.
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
  // For example, 8 leaves are accepted and 6 are refused, as are 0 and any count above
  // max_leaf_count.
  if (n_leaves == 0 || n_leaves > max_leaf_count || !std::has_single_bit(n_leaves)) {
    return crypto_fail("secret tree needs a power-of-two leaf count");
  }
  if (encryption_secret.size() != suite.kdf_length()) return crypto_fail("encryption secret has the wrong length");
  SecretTree tree(suite, n_leaves, limits);
  // Only the root secret is held at first, and every leaf's secret is derived from it on demand.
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
    // The climb stops at the first ancestor that is still held. It fails only if no node up to the
    // root holds a secret.
    while (!nodes_.contains(x)) {
      auto p = parent_node(x, n_leaves_);
      if (!p) return crypto_fail("secret tree has lost the leaf's secret");
      x = *p;
    }
    const std::size_t nh = suite_->kdf_length();
    while (x != target) {
      auto it = nodes_.find(x);
      auto l = expand_with_label(*suite_, it->second.view(), "tree", as_bytes("left"), nh);
      if (!l) return std::unexpected(l.error());
      auto r = expand_with_label(*suite_, it->second.view(), "tree", as_bytes("right"), nh);
      if (!r) return std::unexpected(r.error());
      const std::uint32_t left = *left_child(x), right = *right_child(x);
      // The parent is erased only after both child secrets exist. The sibling's secret stays
      // behind for later leaves, while the parent can no longer be derived from this tree.
      nodes_.erase(it);
      nodes_.emplace(left, std::move(*l));
      nodes_.emplace(right, std::move(*r));
      // The comparison with target picks the child on target's side, so the loop ends at the leaf
      // node.
      x = target < x ? left : right;
    }
    auto it = nodes_.find(target);
    auto hs = expand_with_label(*suite_, it->second.view(), "handshake", {}, nh);
    if (!hs) return std::unexpected(hs.error());
    auto app = expand_with_label(*suite_, it->second.view(), "application", {}, nh);
    if (!app) return std::unexpected(app.error());
    // The leaf's own secret is dropped once its two ratchet secrets exist, so the leaf is derived
    // only once and later calls find it in leaves_.
    nodes_.erase(it);
    LeafRatchets fresh;
    fresh.handshake.secret = std::move(*hs);
    fresh.application.secret = std::move(*app);
    found = leaves_.emplace(leaf, std::move(fresh)).first;
  }
  return type == RatchetType::handshake ? &found->second.handshake : &found->second.application;
}

CryptoResult<RatchetKey> SecretTree::advance_to(Ratchet& r, std::uint32_t generation) {
  // The last generation is never reached, so `next` cannot wrap.
  if (generation == UINT32_MAX) return crypto_fail("sender ratchet exhausted");
  // The subtraction is unsigned, so a generation below r.next would wrap to a huge value and fail
  // here. With next 5 and a maximum distance of 1000, generation 1010 gives 1005 and is refused.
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
    // The secret is stepped after every generation, the target included, so it ends as the secret
    // for generation+1, matching r.next.
    auto following = derive_tree_secret(*suite_, secret.view(), "secret", g, nh);
    if (!following) return std::unexpected(following.error());
    secret = std::move(*following);
    if (g == generation) break;
  }
  r.secret = std::move(secret);
  r.next = generation + 1;
  // Forget keys that fell out of the window behind the newest generation.
  std::erase_if(r.kept, [&](const auto& e) { return generation - e.first > limits_.out_of_order_tolerance; });
  r.kept.merge(kept);
  // wanted is always set here, because the loop breaks only on the pass where g equals generation.
  return RatchetKey{generation, std::move(wanted->key), std::move(wanted->nonce)};
}

CryptoResult<RatchetKey> SecretTree::next_key(std::uint32_t leaf, RatchetType type) {
  auto r = ratchet(leaf, type);
  if (!r) return std::unexpected(r.error());
  // Passing the ratchet's own next means a forward distance of 0 and no kept keys.
  return advance_to(**r, (*r)->next);
}

CryptoResult<RatchetKey> SecretTree::key_for(std::uint32_t leaf, RatchetType type, std::uint32_t generation) {
  auto r = ratchet(leaf, type);
  if (!r) return std::unexpected(r.error());
  Ratchet& ratchet = **r;
  // A generation at or after next is derived fresh. An earlier one must come from kept.
  if (generation >= ratchet.next) return advance_to(ratchet, generation);
  auto it = ratchet.kept.find(generation);
  if (it == ratchet.kept.end()) return crypto_fail("generation already used or no longer kept");
  RatchetKey out{generation, std::move(it->second.key), std::move(it->second.nonce)};
  // The kept key is removed after use, so each generation opens at most one message.
  ratchet.kept.erase(it);
  return out;
}

CryptoResult<KeyAndNonce> sender_data_key_and_nonce(const CipherSuite& suite, BytesView sender_data_secret,
                                                    BytesView ciphertext) {
  // The sample is the first kdf_length bytes of the ciphertext, or all of it if shorter. For
  // example, with kdf_length 32 a 20-byte ciphertext is used whole.
  const BytesView sample = ciphertext.first(std::min(ciphertext.size(), suite.kdf_length()));
  auto key = expand_with_label(suite, sender_data_secret, "key", sample, suite.aead_key_length());
  if (!key) return std::unexpected(key.error());
  auto nonce = expand_with_label(suite, sender_data_secret, "nonce", sample, suite.aead_nonce_length());
  if (!nonce) return std::unexpected(nonce.error());
  return KeyAndNonce{std::move(*key), std::move(*nonce)};
}

}  // namespace lumafen::mls
