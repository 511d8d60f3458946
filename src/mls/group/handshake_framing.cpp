/*
 * Frames the member's own handshake content for sending and builds a fresh own leaf for an update.
 * frame_handshake signs the content, attaches the confirmation tag, then chooses a PublicMessage
 * or a PrivateMessage from settings.outgoing. The private path takes keys from the epoch's secret
 * tree, which is why the epoch is passed mutably. fresh_own_leaf copies the current own leaf,
 * swaps in a new HPKE public key and signs it again.
 */
#include "mls/group/handshake_framing.h"

#include <utility>

#include "mls/protection/message_protection.h"
#include "mls/secrets/mls_crypto.h"

namespace lumafen::mls {

Result<FramedHandshake> frame_handshake(const CipherSuite& suite, EpochState& epoch, const JoinSettings& settings,
                                        FramedContent content, const SignerRef& signer, RandomSource& rng,
                                        BytesView confirmation_tag) {
  // Every policy other than plaintext produces a PrivateMessage.
  const bool plaintext = settings.outgoing == OutgoingWireFormat::plaintext;
  const WireFormat format = plaintext ? WireFormat::mls_public_message : WireFormat::mls_private_message;
  auto signed_content = sign_framed_content(suite, format, std::move(content), signer.private_key, epoch.context);
  if (!signed_content) return std::unexpected(std::move(signed_content).error());
  // The tag is added after signing, so the signature does not depend on it.
  signed_content->auth.confirmation_tag = to_bytes(confirmation_tag);

  FramedHandshake out;
  if (plaintext) {
    auto pm = protect_public_message(suite, *signed_content, epoch.context, epoch.secrets.membership_key);
    if (!pm) return std::unexpected(std::move(pm).error());
    out.message.body = std::move(*pm);
  } else {
    // A private message cannot be framed without a secret tree for this epoch.
    if (!epoch.secret_tree) return fail(Errc::invalid, "no secret tree for this epoch");
    // The secret tree is passed by pointer, so the ratchet steps taken while protecting the
    // message stay in `epoch`.
    PrivateMessageKeys keys{&*epoch.secret_tree, epoch.secrets.sender_data_secret};
    auto pm = protect_private_message(suite, *signed_content, keys, settings.padding_size, rng);
    if (!pm) return std::unexpected(std::move(pm).error());
    out.message.body = std::move(*pm);
  }
  out.content = std::move(*signed_content);
  return out;
}

Result<FreshLeaf> fresh_own_leaf(const CipherSuite& suite, const EpochState& epoch, LeafNodeSource source,
                                 const SignerRef& signer, RandomSource& rng) {
  const LeafNode* current = epoch.tree.leaf(epoch.own.leaf_index);
  if (!current) return fail(Errc::invalid, "own leaf is blank");
  auto kp = suite.hpke_generate_key_pair(rng);
  if (!kp) return fail(Errc::crypto, "leaf key pair");
  FreshLeaf out;
  out.leaf = *current;
  out.leaf.encryption_key = std::move(kp->public_key);
  out.leaf.leaf_node_source = source;
  // The lifetime and parent hash are cleared from the copied leaf before it is signed again.
  out.leaf.lifetime = {};
  out.leaf.parent_hash.clear();
  // The signed data includes the group id and the own leaf index, tying the signature to this
  // group and leaf position.
  auto tbs = leaf_node_tbs(out.leaf, epoch.context.group_id, epoch.own.leaf_index);
  if (!tbs) return std::unexpected(std::move(tbs).error());
  auto sig = sign_with_label(suite, signer.private_key, "LeafNodeTBS", *tbs);
  if (!sig) return fail(Errc::crypto, "leaf signature");
  out.leaf.signature = std::move(*sig);
  // The new private key goes back to the caller alongside the leaf and is not stored here.
  out.encryption_private_key = std::move(kp->private_key);
  return out;
}

}  // namespace lumafen::mls
