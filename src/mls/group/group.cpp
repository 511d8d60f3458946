/*
 * Implements the Group operations on top of commit creation, epoch transitions and message
 * protection. Each operation works on a copy or staged value of the GroupState. It writes that
 * state to storage first and only then replaces state_, so a failed step or failed write leaves
 * both the object and the stored record as they were. Own commits become a pending commit that
 * merge_pending_commit adopts. Incoming messages are opened by their wire format, and application
 * data is returned directly while handshake content goes to process_handshake.
 */
#include "mls/group/group.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "crypto/cipher_suite.h"
#include "mls/group/commit_creation.h"
#include "mls/group/epoch_transition.h"
#include "mls/group/group_record.h"
#include "mls/group/handshake_processing.h"
#include "mls/group/proposal_validation.h"
#include "mls/protection/message_protection.h"
#include "mls/secrets/key_schedule.h"
#include "mls/secrets/mls_crypto.h"
#include "mls/secrets/transcript_hash.h"
#include "mls/tree/tree_hash.h"
#include "mls/tree/tree_math.h"
#include "mls/wire/codec.h"

namespace lumafen::mls {

// Refuses unsupported suites, signers whose scheme is not Ed25519, and group ids already in
// storage. Nothing is written unless every step succeeds.
Result<Group> Group::create(EngineContext ctx, BytesView group_id, const GroupSettings& settings,
                            const LeafParameters& leaf, const SignerRef& signer) {
  auto suite_or = suite_for(settings.cipher_suite);
  if (!suite_or) return std::unexpected(std::move(suite_or).error());
  const CipherSuite& suite = **suite_or;
  if (signer.signature_scheme != SIGNATURE_SCHEME_ED25519) {
    return fail(Errc::invalid, "the signer's scheme is not Ed25519");
  }
  if (group_stored(ctx.storage, group_id)) return fail(Errc::invalid, "a group with this id is already stored");

  // A fresh HPKE key pair is made for the creator's leaf. Its private key becomes the own key at
  // the leaf's node.
  auto encryption = suite.hpke_generate_key_pair(ctx.rng);
  if (!encryption) return crypto_failure(encryption.error());
  LeafNode node;
  node.encryption_key = encryption->public_key;
  node.signature_key = leaf.signature_key;
  node.credential = leaf.credential;
  node.capabilities = leaf.capabilities;
  node.leaf_node_source = LeafNodeSource::key_package;
  node.lifetime = leaf.lifetime;
  node.extensions = leaf.extensions;
  // The leaf is signed over the group id and leaf index 0, which is always where the creator sits.
  auto tbs = leaf_node_tbs(node, group_id, 0);
  if (!tbs) return std::unexpected(std::move(tbs).error());
  auto signature = sign_with_label(suite, signer.private_key, "LeafNodeTBS", *tbs);
  if (!signature) return crypto_failure(signature.error());
  node.signature = std::move(*signature);

  GroupState state;
  state.settings = settings.join;
  EpochState& epoch = state.epoch;
  epoch.tree = RatchetTree::with_first_leaf(std::move(node));
  epoch.context.cipher_suite = settings.cipher_suite;
  epoch.context.group_id = to_bytes(group_id);
  epoch.context.extensions = settings.group_context_extensions;
  auto tree_hash = root_tree_hash(suite, epoch.tree);
  if (!tree_hash) return std::unexpected(std::move(tree_hash).error());
  epoch.context.tree_hash = std::move(*tree_hash);
  epoch.own.leaf_index = 0;
  epoch.own.keys[leaf_to_node(0)] = std::move(encryption->private_key);

  // Epoch 0's secrets come from a fresh random secret; a random joiner
  // secret run through the schedule serves as the random epoch secret.
  SecretBytes fresh(suite.kdf_length());
  // Epoch 0 has no previous init secret, so kdf_length random bytes take the joiner secret's place
  // in the schedule.
  ctx.rng.fill(fresh.span());
  auto context = serialize(epoch.context);
  if (!context) return std::unexpected(std::move(context).error());
  auto secrets = derive_epoch_secrets(suite, fresh.view(), {}, *context);
  if (!secrets) return crypto_failure(secrets.error());
  epoch.secrets = std::move(*secrets);
  // With no commit yet, the confirmation tag is computed over an empty confirmed transcript hash.
  // Together with that tag, this gives epoch 0's interim transcript hash, which the first commit
  // will chain from.
  const Bytes tag = confirmation_tag(suite, epoch.secrets.confirmation_key.view(), {});
  auto interim = interim_transcript_hash(suite, {}, tag);
  if (!interim) return crypto_failure(interim.error());
  epoch.interim_transcript_hash = std::move(*interim);
  LF_MLS_TRY(start_secret_tree(suite, epoch, state.settings));

  // The record is written before the Group is returned. If the write fails, no Group exists.
  LF_MLS_TRY(store_group_state(ctx.storage, state));
  return Group(std::move(state));
}

Result<std::optional<Group>> Group::load(const Storage& storage, BytesView group_id) {
  std::optional<Bytes> record;
  const Bytes key = group_record_key(group_id);
  // A missing record leaves record empty and gives an empty optional, not an error.
  storage.read([&](const StorageReader& r) { record = r.get(key); });
  if (!record) return std::optional<Group>();
  // The raw record holds the epoch secrets, so it is wiped once decoded, whatever the outcome.
  WipeOnExit wipe_record(*record);
  auto state = decode_group_record(*record);
  if (!state) return std::unexpected(std::move(state).error());
  // The decoded group id must match the one asked for, so a record filed under the wrong key is
  // not taken as this group.
  if (!std::ranges::equal(state->epoch.context.group_id, group_id)) {
    return fail(Errc::invalid, "record of another group");
  }
  return std::optional<Group>(Group(std::move(*state)));
}

Result<AddMembersOutput> Group::add_members(EngineContext ctx, std::span<const KeyPackage> key_packages,
                                            const SignerRef& signer) {
  // An empty span is refused here, before any key is drawn or any commit is built.
  if (status() != GroupStatus::operational) return fail(Errc::invalid, "group is not operational");
  if (key_packages.empty()) return fail(Errc::invalid, "no key package to add");
  auto suite = suite_for(state_.epoch.context.cipher_suite);
  if (!suite) return std::unexpected(std::move(suite).error());
  CommitRequest request;
  std::vector<PendingProposal> list;
  for (const KeyPackage& kp : key_packages) {
    request.by_value.push_back(Proposal{Add{kp}});
    // Each key package is also listed as a pending proposal from the own leaf with an empty
    // reference. This lets the peer-side validation run over the same proposals before the commit
    // is built.
    list.push_back({{}, request.by_value.back(), Sender::member(state_.epoch.own.leaf_index)});
  }
  // The rules a peer applies to our commit: no client already in the tree.
  LF_MLS_TRY(validate_proposal_list(**suite, state_.epoch.tree, state_.epoch.context, state_.epoch.own.leaf_index,
                                    list));
  auto created = create_commit(**suite, state_, request, signer, ctx.rng);
  if (!created) return std::unexpected(std::move(created).error());
  // create_commit produces a Welcome only when the applied proposals added at least one leaf.
  if (!created->welcome) return fail(Errc::invalid, "commit added no member");
  // The pending commit is stored before it replaces state_. A failed write keeps the previous
  // state in memory and in storage.
  LF_MLS_TRY(store_group_state(ctx.storage, created->state));
  state_ = std::move(created->state);
  return AddMembersOutput{std::move(created->commit), std::move(*created->welcome), std::move(created->group_info)};
}

Status Group::merge_pending_commit(EngineContext ctx) {
  if (!state_.active) return fail(Errc::invalid, "group is inactive");
  if (!state_.pending_commit) return fail(Errc::invalid, "no pending commit");
  // The new state keeps only the settings and the pending epoch. Pending proposals and the pending
  // commit are left behind with the old epoch.
  GroupState next;
  next.settings = state_.settings;
  next.epoch = state_.pending_commit->next;
  LF_MLS_TRY(store_group_state(ctx.storage, next));
  state_ = std::move(next);
  return ok();
}

Result<MlsMessage> Group::create_application_message(EngineContext ctx, BytesView payload, const SignerRef& signer) {
  if (status() != GroupStatus::operational) return fail(Errc::invalid, "group is not operational");
  // Messages are refused while proposals are pending.
  if (!state_.pending_proposals.empty()) return fail(Errc::invalid, "group holds pending proposals");
  auto suite = suite_for(state_.epoch.context.cipher_suite);
  if (!suite) return std::unexpected(std::move(suite).error());
  // Encrypting advances the secret tree's ratchet, so the work is done on a copy that becomes
  // state_ only after it has been stored.
  GroupState next = state_;
  if (!next.epoch.secret_tree) return fail(Errc::invalid, "epoch has no secret tree");
  const GroupContext& context = next.epoch.context;
  FramedContent content;
  content.group_id = context.group_id;
  content.epoch = context.epoch;
  content.sender = Sender::member(next.epoch.own.leaf_index);
  content.content.emplace<ApplicationData>(ApplicationData{to_bytes(payload)});
  auto signed_content =
      sign_framed_content(**suite, WireFormat::mls_private_message, std::move(content), signer.private_key, context);
  if (!signed_content) return std::unexpected(std::move(signed_content).error());
  auto message = protect_private_message(
      **suite, *signed_content,
      PrivateMessageKeys{&*next.epoch.secret_tree, next.epoch.secrets.sender_data_secret.view()},
      next.settings.padding_size, ctx.rng);
  // The signed content's copy of the payload is wiped after protection, whether or not protection
  // succeeded.
  wipe(std::get<ApplicationData>(signed_content->content.content).data);
  if (!message) return std::unexpected(std::move(message).error());
  LF_MLS_TRY(store_group_state(ctx.storage, next));
  state_ = std::move(next);
  return MlsMessage{std::move(*message)};
}

Result<ProcessedMessage> Group::process_message(EngineContext ctx, const MlsMessage& message) {
  if (!state_.active) return fail(Errc::invalid, "group is inactive");
  auto suite_or = suite_for(state_.epoch.context.cipher_suite);
  if (!suite_or) return std::unexpected(std::move(suite_or).error());
  const CipherSuite& suite = **suite_or;
  const GroupContext& context = state_.epoch.context;
  const std::uint32_t own_leaf = state_.epoch.own.leaf_index;
  const RatchetTree& tree = state_.epoch.tree;

  // Opening a PrivateMessage consumes a ratchet key in next's secret tree. state_ keeps the
  // untouched tree until the message is accepted.
  GroupState next = state_;
  AuthenticatedContent content;
  if (const auto* pub = std::get_if<PublicMessage>(&message.body)) {
    if (pub->content.group_id != context.group_id) return fail(Errc::invalid, "message of another group");
    // Only messages of the current epoch are handled. Messages of older or newer epochs are
    // refused before any key is used.
    if (pub->content.epoch != context.epoch) return fail(Errc::invalid, "message of another epoch");
    // The incoming policy is applied per wire format: ciphertext_only refuses any PublicMessage. A
    // PrivateMessage is refused under plaintext_only unless it carries application data.
    if (state_.settings.incoming == IncomingWireFormat::ciphertext_only) {
      return fail(Errc::invalid, "PublicMessage refused by the incoming wire-format policy");
    }
    if (pub->content.content_type() == ContentType::application) {
      return fail(Errc::invalid, "application messages travel encrypted only");
    }
    if (pub->content.sender.sender_type != SenderType::member) return fail(Errc::invalid, "sender is not a member");
    if (pub->content.sender.index == own_leaf) return fail(Errc::invalid, "own message");
    const LeafNode* sender = tree.leaf(pub->content.sender.index);
    if (sender == nullptr) return fail(Errc::invalid, "sender leaf is blank");
    // The public message is checked with the current epoch's membership key and the signature key
    // of the sender's leaf.
    auto opened = unprotect_public_message(suite, *pub, context, state_.epoch.secrets.membership_key.view(),
                                           sender->signature_key);
    if (!opened) return std::unexpected(std::move(opened).error());
    content = std::move(*opened);
  } else if (const auto* priv = std::get_if<PrivateMessage>(&message.body)) {
    if (priv->group_id != context.group_id) return fail(Errc::invalid, "message of another group");
    if (priv->epoch != context.epoch) return fail(Errc::invalid, "message of another epoch");
    if (priv->content_type != ContentType::application &&
        state_.settings.incoming == IncomingWireFormat::plaintext_only) {
      return fail(Errc::invalid, "PrivateMessage refused by the incoming wire-format policy");
    }
    if (!next.epoch.secret_tree) return fail(Errc::invalid, "epoch has no secret tree");
    // The own messages come back from the shared queue; they are turned
    // away once the sender data names the own leaf, before any key of the
    // secret tree is derived.
    bool own = false;
    LeafSignatureKey signature_key = [&](std::uint32_t leaf) -> std::optional<Bytes> {
      if (leaf == own_leaf) {
        own = true;
        return std::nullopt;
      }
      const LeafNode* node = tree.leaf(leaf);
      if (node == nullptr) return std::nullopt;
      return node->signature_key;
    };
    auto opened = unprotect_private_message(
        suite, *priv, PrivateMessageKeys{&*next.epoch.secret_tree, next.epoch.secrets.sender_data_secret.view()},
        context, signature_key);
    // The own check comes before the error from opened. Returning nullopt for the own leaf makes
    // opening fail, and this gives that case its own error.
    if (own) return fail(Errc::invalid, "own message");
    if (!opened) return std::unexpected(std::move(opened).error());
    content = std::move(*opened);
  } else {
    return fail(Errc::invalid, "not a PublicMessage or PrivateMessage");
  }

  if (auto* app = std::get_if<ApplicationData>(&content.content.content)) {
    WipeOnExit wipe_data(app->data);
    // The plaintext is copied into SecretBytes for the caller, and the decoded content's copy is
    // wiped on return.
    ReceivedApplication received{content.content.sender.index, SecretBytes(app->data)};
    // For application data, the advanced ratchet is written at once, before the data is handed
    // out.
    LF_MLS_TRY(store_group_state(ctx.storage, next));
    state_ = std::move(next);
    return ProcessedMessage{std::move(received)};
  }
  // process_handshake gets the state as it was before this message. Its result is a proposal or
  // commit for the caller to store or merge.
  auto handled = process_handshake(suite, state_, content);
  if (!handled) return std::unexpected(std::move(handled).error());
  // The handshake ratchet's step stays in memory; the record is written when
  // the proposal is stored or the commit merged.
  state_ = std::move(next);
  return handled;
}

Result<SecretBytes> Group::export_secret(std::string_view label, BytesView context, std::size_t length) const {
  if (!state_.active) return fail(Errc::invalid, "group is inactive");
  auto suite = suite_for(state_.epoch.context.cipher_suite);
  if (!suite) return std::unexpected(std::move(suite).error());
  // Derived from the current epoch's exporter secret, so the output changes with every epoch. For
  // an inactive group it is refused above.
  auto secret = mls_exporter(**suite, state_.epoch.secrets.exporter_secret.view(), label, context, length);
  if (!secret) return crypto_failure(secret.error());
  return std::move(*secret);
}

}  // namespace lumafen::mls
