// Update and Remove proposals sent on their own. They change nothing of the
// group but the own handshake ratchet, which must move on so that no key and
// nonce is used twice.
#include <utility>

#include "mls/group/group.h"
#include "mls/group/group_record.h"
#include "mls/group/handshake_framing.h"
#include "mls/secrets/mls_crypto.h"

namespace lumafen::mls {

namespace {

Result<MlsMessage> send_proposal(const GroupState& current, EngineContext ctx, Proposal proposal,
                                 const SignerRef& signer, GroupState& updated) {
  if (current.status() != GroupStatus::operational) return fail(Errc::invalid, "the group is not operational");
  auto suite_or = suite_for(current.epoch.context.cipher_suite);
  if (!suite_or) return std::unexpected(std::move(suite_or).error());
  const CipherSuite* suite = *suite_or;
  GroupState next = current;
  FramedContent content;
  content.group_id = next.epoch.context.group_id;
  content.epoch = next.epoch.context.epoch;
  content.sender = Sender::member(next.epoch.own.leaf_index);
  content.content = std::move(proposal);
  auto message = frame_handshake(*suite, next.epoch, next.settings, std::move(content), signer, ctx.rng);
  if (!message) return std::unexpected(std::move(message).error());
  LF_MLS_TRY(store_group_state(ctx.storage, next));
  updated = std::move(next);
  return std::move(message->message);
}

}  // namespace

Result<MlsMessage> Group::propose_update(EngineContext ctx, const SignerRef& signer) {
  auto suite_or = suite_for(state_.epoch.context.cipher_suite);
  if (!suite_or) return std::unexpected(std::move(suite_or).error());
  const CipherSuite* suite = *suite_or;
  auto leaf = fresh_own_leaf(*suite, state_.epoch, LeafNodeSource::update, signer, ctx.rng);
  if (!leaf) return std::unexpected(std::move(leaf).error());
  // The new leaf's private key is not kept: whoever commits this proposal
  // leaves this member without its leaf key, which the processing of such a
  // commit refuses.
  return send_proposal(state_, ctx, Proposal{Update{std::move(leaf->leaf)}}, signer, state_);
}

Result<MlsMessage> Group::propose_remove(EngineContext ctx, std::uint32_t leaf_index, const SignerRef& signer) {
  if (!state_.epoch.tree.leaf(leaf_index)) return fail(Errc::invalid, "no member at that leaf");
  return send_proposal(state_, ctx, Proposal{Remove{leaf_index}}, signer, state_);
}

}  // namespace lumafen::mls
