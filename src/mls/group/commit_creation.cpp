/*
 * Builds an own commit without changing the caller's state. The proposals named by reference and
 * those given by value are gathered and applied to a copy of the tree, and an update path is made
 * when needed. The commit is then signed under the current epoch. next_epoch gives the new epoch
 * and its confirmation tag, which is put into the signed content before the commit is protected as
 * a PublicMessage or PrivateMessage. Last, the new epoch's GroupInfo is signed, a Welcome is built
 * for any added members, and the new epoch is kept as the pending commit of a copied GroupState.
 */
#include "mls/group/commit_creation.h"

#include <algorithm>
#include <utility>

#include "mls/group/epoch_transition.h"
#include "mls/group/proposal_application.h"
#include "mls/protection/message_protection.h"
#include "mls/secrets/key_schedule.h"
#include "mls/secrets/mls_crypto.h"
#include "mls/tree/tree_math.h"
#include "mls/tree/treekem.h"
#include "mls/wire/codec.h"
#include "mls/wire/group_secrets.h"

namespace lumafen::mls {

namespace {

// Keys of nodes the proposals or the path blanked are of no further use.
void drop_blank_keys(PrivateTree& own, const RatchetTree& tree) {
  // own.keys maps node indices to private keys. Any entry whose node is blank in the final tree is
  // erased, whether a Remove or the path blanked it, so the next epoch carries no keys for nodes
  // that no longer exist.
  std::erase_if(own.keys, [&](const auto& entry) { return tree.is_blank(entry.first); });
}

// Builds and signs the GroupInfo for the epoch the commit leads to. The new tree goes in as an
// extension only when with_tree is set. The own leaf is named as the signer, and the to-be-signed
// bytes are signed under the "GroupInfoTBS" label.
Result<GroupInfo> signed_group_info(const CipherSuite& suite, const EpochState& next, BytesView confirmation_tag,
                                    bool with_tree, BytesView signature_key) {
  GroupInfo info;
  info.group_context = next.context;
  if (with_tree) {
    auto ext = make_extension(next.tree.to_extension());
    if (!ext) return std::unexpected(std::move(ext).error());
    info.extensions.push_back(std::move(*ext));
  }
  info.confirmation_tag = to_bytes(confirmation_tag);
  info.signer = next.own.leaf_index;
  auto tbs = group_info_tbs(info);
  if (!tbs) return std::unexpected(std::move(tbs).error());
  auto signature = sign_with_label(suite, signature_key, "GroupInfoTBS", *tbs);
  if (!signature) return crypto_failure(signature.error());
  info.signature = std::move(*signature);
  return info;
}

// One GroupInfo ciphertext is shared by all joiners, and each joiner gets its own GroupSecrets
// encrypted to its key package's init key. new_members[i] must be paired with new_leaves[i],
// because that leaf picks the path secret the joiner receives.
Result<Welcome> make_welcome(const CipherSuite& suite, const GroupInfo& info, BytesView joiner_secret,
                             const std::vector<const KeyPackage*>& new_members,
                             const std::vector<std::uint32_t>& new_leaves, std::uint32_t committer,
                             const std::map<std::uint32_t, SecretBytes>& path_secrets, RandomSource& rng) {
  // The welcome key and nonce both come from the joiner secret, so only holders of that secret can
  // open the GroupInfo. It is sealed once with empty associated data.
  auto welcome_secret = derive_welcome_secret(suite, joiner_secret, {});
  if (!welcome_secret) return crypto_failure(welcome_secret.error());
  auto key = welcome_key_and_nonce(suite, welcome_secret->view());
  if (!key) return crypto_failure(key.error());
  auto info_bytes = serialize(info);
  if (!info_bytes) return std::unexpected(std::move(info_bytes).error());
  auto sealed = suite.aead_seal(key->key.view(), key->nonce.view(), {}, *info_bytes);
  if (!sealed) return crypto_failure(sealed.error());

  Welcome welcome;
  welcome.cipher_suite = suite.id();
  welcome.encrypted_group_info = std::move(*sealed);
  for (std::size_t i = 0; i < new_members.size(); ++i) {
    GroupSecrets secrets;
    secrets.joiner_secret = SecretBytes(joiner_secret);
    // The path secret to hand over is the one at the lowest node shared by the joiner's leaf and
    // the committer's leaf. Entries are present only when the commit carried a path. Without a
    // path, the joiner gets the joiner secret alone.
    const std::uint32_t ancestor = common_ancestor(leaf_to_node(new_leaves[i]), leaf_to_node(committer));
    if (auto it = path_secrets.find(ancestor); it != path_secrets.end()) {
      secrets.path_secret = PathSecret{it->second};
    }
    auto plain = serialize(secrets);
    if (!plain) return std::unexpected(std::move(plain).error());
    // The serialized GroupSecrets holds the joiner secret in the clear, so it is wiped at the end
    // of each loop iteration.
    WipeOnExit wipe_plain(*plain);
    // The encrypted GroupInfo is passed as the context of the labelled encryption. This binds each
    // member's secrets to that exact GroupInfo ciphertext.
    auto ct = encrypt_with_label(suite, new_members[i]->init_key, "Welcome", welcome.encrypted_group_info, *plain,
                                 rng);
    if (!ct) return crypto_failure(ct.error());
    auto kp_bytes = serialize(*new_members[i]);
    if (!kp_bytes) return std::unexpected(std::move(kp_bytes).error());
    // The reference is hashed from the serialized key package. It lets a joiner find the entry
    // meant for it among welcome.secrets.
    auto ref = make_key_package_ref(suite, *kp_bytes);
    if (!ref) return crypto_failure(ref.error());
    welcome.secrets.push_back(EncryptedGroupSecrets{
        std::move(*ref), HpkeCiphertext{std::move(ct->kem_output), std::move(ct->ciphertext)}});
  }
  return welcome;
}

}  // namespace

// Needs an operational group whose cipher suite matches suite. Every change lands in the returned
// copy. The result stays pending until the caller merges it, and any failure returns an error
// without side effects.
Result<CreatedCommit> create_commit(const CipherSuite& suite, const GroupState& state, const CommitRequest& request,
                                    const SignerRef& signer, RandomSource& rng) {
  if (state.status() != GroupStatus::operational) return fail(Errc::invalid, "group is not operational");
  if (suite.id() != state.epoch.context.cipher_suite) return fail(Errc::invalid, "suite of another group");
  const EpochState& current = state.epoch;
  const std::uint32_t own_leaf = current.own.leaf_index;
  const LeafNode* own_node = current.tree.leaf(own_leaf);
  if (own_node == nullptr) return fail(Errc::invalid, "own leaf is blank");

  Commit commit;
  std::vector<ProposalWithSender> listed;
  // Each reference must match a stored pending proposal, and its original sender is kept. The
  // first reference that matches none fails the whole commit.
  for (const ProposalRef& ref : request.by_reference) {
    auto it = std::ranges::find_if(state.pending_proposals, [&](const PendingProposal& p) { return p.ref == ref; });
    if (it == state.pending_proposals.end()) return fail(Errc::invalid, "reference to no pending proposal");
    listed.push_back({&it->proposal, it->sender});
    commit.proposals.push_back(ProposalOrRef{ref});
  }
  // Proposals given by value are always treated as sent by the own leaf.
  for (const Proposal& p : request.by_value) {
    listed.push_back({&p, Sender::member(own_leaf)});
    commit.proposals.push_back(ProposalOrRef{p});
  }
  // An Update from the own leaf is refused whether it came by value or by reference. The own leaf
  // can only be renewed through the commit's path.
  for (const auto& p : listed) {
    if (p.proposal->proposal_type() == ProposalType::update && p.sender == Sender::member(own_leaf)) {
      return fail(Errc::invalid, "a commit cannot carry an own Update");
    }
  }

  // Proposals are applied to a copy of the tree, so the current epoch stays intact if anything
  // later fails.
  RatchetTree tree = current.tree;
  auto applied = apply_proposals(tree, listed, own_leaf);
  if (!applied) return std::unexpected(std::move(applied).error());
  // A commit cannot remove its own sender, because the sender must still sign and take part in the
  // next epoch.
  if (applied->own_leaf_removed) return fail(Errc::invalid, "a commit cannot remove its own sender");

  PrivateTree own = current.own;
  SecretBytes commit_secret;
  std::map<std::uint32_t, SecretBytes> path_secrets;
  // A path is made when the applied proposals require one, or when the caller forces it. Otherwise
  // commit_secret stays empty, which next_epoch reads as zero bytes.
  if (applied->path_required || request.force_path) {
    // The path is built against the context of the coming epoch. For example, epoch 7 gives a
    // provisional epoch 8, with any new extensions from a GroupContextExtensions proposal.
    GroupContext provisional = current.context;
    provisional.epoch = current.context.epoch + 1;
    if (applied->extensions) provisional.extensions = *applied->extensions;
    LeafNode leaf = request.leaf ? *request.leaf : *own_node;
    // A leaf sent in a commit is marked with the commit source and carries no lifetime, even when
    // the caller's leaf or the current leaf had one.
    leaf.leaf_node_source = LeafNodeSource::commit;
    leaf.lifetime = {};
    auto path = create_update_path(suite, tree, own, std::move(leaf), signer.private_key, std::move(provisional),
                                   applied->added, rng);
    if (!path) return std::unexpected(std::move(path).error());
    commit.path = std::move(path->path);
    commit_secret = std::move(path->commit_secret);
    path_secrets = std::move(path->path_secrets);
  }
  // This runs after the path, because the path may have replaced keys in own and both proposals
  // and path can blank nodes.
  drop_blank_keys(own, tree);

  // The outgoing policy picks the framing: plaintext gives a PublicMessage, and any other value
  // gives a PrivateMessage.
  const WireFormat wire_format = state.settings.outgoing == OutgoingWireFormat::plaintext
                                     ? WireFormat::mls_public_message
                                     : WireFormat::mls_private_message;
  FramedContent content;
  content.group_id = current.context.group_id;
  content.epoch = current.context.epoch;
  content.sender = Sender::member(own_leaf);
  content.content.emplace<Commit>(std::move(commit));
  // The commit belongs to the current epoch, so it is signed with the current context and not the
  // provisional one.
  auto signed_content = sign_framed_content(suite, wire_format, std::move(content), signer.private_key,
                                            current.context);
  if (!signed_content) return std::unexpected(std::move(signed_content).error());

  std::optional<ExtensionList> extensions = applied->extensions;
  // next_epoch does not read the commit's confirmation tag. This is why the content can be passed
  // in before the tag exists.
  auto transition = next_epoch(suite, current,
                               EpochTransitionInput{std::move(tree), std::move(own), commit_secret.view(),
                                                    std::move(extensions), &*signed_content},
                               state.settings);
  if (!transition) return std::unexpected(std::move(transition).error());
  // The tag is only known once the new epoch's confirmation key is derived. It must be written in
  // before protection so the sent message carries it.
  signed_content->auth.confirmation_tag = transition->confirmation_tag;

  // out.state starts as a copy of the caller's state. Encrypting below steps that copy's handshake
  // ratchet, so the caller's original is never advanced.
  CreatedCommit out{{}, std::nullopt, {}, state};
  if (wire_format == WireFormat::mls_public_message) {
    auto msg = protect_public_message(suite, *signed_content, current.context, current.secrets.membership_key);
    if (!msg) return std::unexpected(std::move(msg).error());
    out.commit.body = std::move(*msg);
  } else {
    // The secret tree of out.state is used, not that of current. The used handshake key is
    // therefore recorded in the state handed back.
    if (!out.state.epoch.secret_tree) return fail(Errc::invalid, "epoch has no secret tree");
    auto msg = protect_private_message(
        suite, *signed_content,
        PrivateMessageKeys{&*out.state.epoch.secret_tree, current.secrets.sender_data_secret.view()},
        state.settings.padding_size, rng);
    if (!msg) return std::unexpected(std::move(msg).error());
    out.commit.body = std::move(*msg);
  }

  // The GroupInfo describes the new epoch and carries its confirmation tag. The ratchet tree
  // extension is included only if the join settings ask for it.
  auto info = signed_group_info(suite, transition->next, transition->confirmation_tag,
                                state.settings.use_ratchet_tree_extension, signer.private_key);
  if (!info) return std::unexpected(std::move(info).error());

  // Key packages are collected from listed Add proposals in listed order: references first, then
  // proposals by value. make_welcome pairs them by position with applied->added.
  if (!applied->added.empty()) {
    std::vector<const KeyPackage*> members;
    for (const auto& p : listed) {
      if (const auto* add = std::get_if<Add>(&p.proposal->value)) members.push_back(&add->key_package);
    }
    auto welcome = make_welcome(suite, *info, transition->joiner_secret.view(), members, applied->added, own_leaf,
                                path_secrets, rng);
    if (!welcome) return std::unexpected(std::move(welcome).error());
    out.welcome = MlsMessage{std::move(*welcome)};
  }
  out.group_info = std::move(*info);
  // The new epoch is only recorded as pending. Moving to it is a separate step, taken once the
  // commit is accepted.
  out.state.pending_commit = PendingCommit{std::move(transition->next)};
  return out;
}

}  // namespace lumafen::mls
