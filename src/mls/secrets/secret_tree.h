#pragma once
// The secret tree of one epoch: from the encryption secret at the root, node
// secrets down to each leaf, and from each leaf a handshake and an application
// hash ratchet of single-use keys. Secrets are derived only when a leaf is
// first needed; a node's secret is erased once its children are derived, a
// leaf's once its ratchets are, and a key once it is handed out.
#include <cstdint>
#include <map>
#include <optional>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/cipher_suite.h"
#include "crypto/crypto_error.h"
#include "mls/secrets/mls_crypto.h"

namespace lumafen::mls {

enum class RatchetType { handshake, application };

struct SenderRatchetLimits {
  // Keys of up to this many generations older than the newest one handed
  // out are kept for messages that arrive out of order.
  std::uint32_t out_of_order_tolerance = 5;
  // At most this many generations may be skipped by one request.
  std::uint32_t maximum_forward_distance = 1000;
  bool operator==(const SenderRatchetLimits&) const = default;
};

struct RatchetKey {
  std::uint32_t generation = 0;
  SecretBytes key;
  SecretBytes nonce;
};

class SecretTree {
 public:
  // n_leaves is the ratchet tree's leaf count, a power of two.
  static CryptoResult<SecretTree> create(const CipherSuite& suite, SecretBytes encryption_secret,
                                         std::uint32_t n_leaves, SenderRatchetLimits limits = {});

  // The state for storage: leaf count, held node secrets, ratchets and kept
  // keys; not the suite or the limits, which the group's settings give.
  SecretBytes encode() const;
  static CryptoResult<SecretTree> decode(const CipherSuite& suite, BytesView state, SenderRatchetLimits limits = {});

  std::uint32_t leaf_count() const { return n_leaves_; }
  // How many node secrets are still held (neither split nor turned into ratchets).
  std::size_t held_node_secrets() const { return nodes_.size(); }

  // For sending: the leaf's next unused generation, which is then used up.
  CryptoResult<RatchetKey> next_key(std::uint32_t leaf, RatchetType type);
  // For receiving: the key of one generation, handed out once only. Fails for
  // a generation already handed out, one older than the kept window, or one
  // further ahead than the forward distance allows.
  CryptoResult<RatchetKey> key_for(std::uint32_t leaf, RatchetType type, std::uint32_t generation);

 private:
  struct Ratchet {
    SecretBytes secret;  // the ratchet secret of generation `next`
    std::uint32_t next = 0;
    std::map<std::uint32_t, KeyAndNonce> kept;  // unused keys of skipped generations
  };
  struct LeafRatchets {
    Ratchet handshake;
    Ratchet application;
  };

  SecretTree(const CipherSuite& suite, std::uint32_t n_leaves, SenderRatchetLimits limits)
      : suite_(&suite), n_leaves_(n_leaves), limits_(limits) {}

  CryptoResult<Ratchet*> ratchet(std::uint32_t leaf, RatchetType type);
  CryptoResult<RatchetKey> advance_to(Ratchet& r, std::uint32_t generation);

  const CipherSuite* suite_;
  std::uint32_t n_leaves_;
  SenderRatchetLimits limits_;
  std::map<std::uint32_t, SecretBytes> nodes_;  // node secrets not yet split
  std::map<std::uint32_t, LeafRatchets> leaves_;
};

// The key and nonce that seal a PrivateMessage's SenderData, from the first
// Nh bytes of its ciphertext (all of it when shorter).
CryptoResult<KeyAndNonce> sender_data_key_and_nonce(const CipherSuite& suite, BytesView sender_data_secret,
                                                    BytesView ciphertext);

}  // namespace lumafen::mls
