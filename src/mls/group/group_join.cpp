// Joining from a Welcome: staging (the key-package entry is consumed first,
// then everything is opened and checked) and storing the joined group.
#include <algorithm>
#include <utility>

#include "crypto/cipher_suite.h"
#include "mls/group/epoch_transition.h"
#include "mls/group/group.h"
#include "mls/group/group_record.h"
#include "mls/protection/welcome_processing.h"
#include "mls/secrets/transcript_hash.h"
#include "mls/tree/tree_hash.h"
#include "mls/tree/tree_math.h"
#include "mls/tree/tree_validation.h"
#include "mls/wire/codec.h"

namespace lumafen::mls {

namespace {

// The first of the Welcome's secrets whose reference names a stored key
// package; that entry is erased under the same hold of the lock.
std::optional<Bytes> take_key_package_entry(Storage& storage, const Welcome& welcome) {
  // Stays empty when no secret in the Welcome names a stored key package, and the caller then
  // refuses the Welcome.
  std::optional<Bytes> record;
  storage.write([&](StorageWriter& w) {
    for (const auto& secrets : welcome.secrets) {
      const Bytes key = key_package_record_key(secrets.new_member);
      if (auto found = w.get(key)) {
        record = std::move(found);
        w.erase(key);
        // Returning from the lambda ends the scan at the first match, so at most one entry is read
        // and erased, even when several secrets name stored packages.
        return;
      }
    }
  });
  return record;
}

// The tree moves out of the GroupInfo's extension, whose bytes are released
// once the signature over them has been checked: a large tree is never held
// twice beyond that check.
Result<RatchetTree> tree_from_extension(const GroupInfo& info) {
  const Extension* ext = find_extension(info.extensions, ExtensionType::ratchet_tree);
  if (ext == nullptr) return fail(Errc::invalid, "GroupInfo carries no ratchet tree");
  auto body = extension_body<RatchetTreeExtension>(*ext);
  if (!body) return std::unexpected(std::move(body).error());
  // The nodes are moved out of the decoded extension body into the tree rather than copied.
  return RatchetTree::from_nodes(std::move(body->nodes));
}

void release_tree_extension(GroupInfo& info) {
  for (Extension& ext : info.extensions) {
    // Swapping with a fresh empty Bytes drops the old buffer along with its contents, instead of
    // only setting the size to zero.
    if (ext.extension_type == ExtensionType::ratchet_tree) Bytes().swap(ext.extension_data);
  }
}

}  // namespace

Result<StagedWelcome> stage_welcome(EngineContext ctx, const Welcome& welcome, const JoinSettings& settings) {
  // The entry is taken out of storage before anything is checked. A Welcome that fails at any
  // later step has still used up this key package, so the package cannot be used for a second
  // attempt.
  std::optional<Bytes> record = take_key_package_entry(ctx.storage, welcome);
  if (!record) return fail(Errc::invalid, "Welcome names no stored key package");
  WipeOnExit wipe_record(*record);
  auto entry = decode_key_package_record(*record);
  if (!entry) return std::unexpected(std::move(entry).error());

  if (welcome.cipher_suite != entry->key_package.cipher_suite) {
    return fail(Errc::invalid, "Welcome of another cipher suite than its key package");
  }
  const CipherSuite* suite = find_cipher_suite(welcome.cipher_suite);
  if (suite == nullptr) return fail(Errc::invalid, "unknown cipher suite");

  auto secrets = open_group_secrets(*suite, welcome, entry->key_package, entry->init_private_key.view());
  if (!secrets) return std::unexpected(std::move(secrets).error());
  // Only Welcomes without PSKs are accepted, which is why an empty PSK list is passed when opening
  // the GroupInfo and when deriving the epoch secrets below.
  if (!secrets->psks.empty()) return fail(Errc::invalid, "Welcome asks for PSKs");
  auto info = open_group_info(*suite, welcome, secrets->joiner_secret.view(), {});
  if (!info) return std::unexpected(std::move(info).error());
  const GroupContext& context = info->group_context;
  // This is only an early refusal; join_group checks the id again before it writes.
  if (group_stored(ctx.storage, context.group_id)) return fail(Errc::invalid, "group already stored");

  auto tree = tree_from_extension(*info);
  if (!tree) return std::unexpected(std::move(tree).error());
  const LeafNode* signer = tree->leaf(info->signer);
  if (signer == nullptr) return fail(Errc::invalid, "GroupInfo signer is not a member");
  // The signature is checked with the signer's key taken from the tree that the GroupInfo itself
  // carries. The tree-hash comparison that follows is what binds that tree to the signed
  // GroupContext.
  LF_MLS_TRY(verify_group_info_signature(*suite, *info, signer->signature_key));
  // The extension bytes can be dropped only now, because verifying the signature needed them.
  release_tree_extension(*info);

  auto tree_hash = root_tree_hash(*suite, *tree);
  if (!tree_hash) return std::unexpected(std::move(tree_hash).error());
  if (*tree_hash != context.tree_hash) return fail(Errc::invalid, "ratchet tree does not match the GroupContext");
  LF_MLS_TRY(validate_tree(*suite, *tree, context.group_id, context.extensions));
  auto epoch_secrets = joined_epoch_secrets(*suite, *info, secrets->joiner_secret.view(), {});
  if (!epoch_secrets) return std::unexpected(std::move(epoch_secrets).error());

  // The own leaf is found by comparing whole leaf nodes with the key package's leaf, and the first
  // equal leaf wins.
  std::optional<std::uint32_t> own_leaf;
  for (std::uint32_t i = 0; i < tree->leaf_count(); ++i) {
    const LeafNode* leaf = tree->leaf(i);
    if (leaf != nullptr && *leaf == entry->key_package.leaf_node) {
      own_leaf = i;
      break;
    }
  }
  if (!own_leaf) return fail(Errc::invalid, "the key package's leaf is not in the tree");

  StagedWelcome staged;
  GroupState& state = staged.state;
  state.settings = settings;
  EpochState& epoch = state.epoch;
  epoch.own.leaf_index = *own_leaf;
  // The encryption private key is keyed by the leaf's node index in the array tree; for example,
  // leaf 3 is node 6.
  epoch.own.keys[leaf_to_node(*own_leaf)] = std::move(entry->encryption_private_key);
  if (secrets->path_secret) {
    // The path secret belongs to the lowest common ancestor of the own leaf and the GroupInfo
    // signer. For example, leaves 0 and 3 are nodes 0 and 6, and their ancestor is node 3. implant
    // derives keys from there up to the root.
    const std::uint32_t ancestor = common_ancestor(leaf_to_node(*own_leaf), leaf_to_node(info->signer));
    LF_MLS_TRY(epoch.own.implant(*suite, *tree, ancestor, secrets->path_secret->path_secret.view()));
  }
  // The interim hash folds the confirmation tag into the confirmed transcript hash. The next
  // commit's transcript starts from this value.
  auto interim = interim_transcript_hash(*suite, context.confirmed_transcript_hash, info->confirmation_tag);
  if (!interim) return crypto_failure(interim.error());
  epoch.interim_transcript_hash = std::move(*interim);
  epoch.context = std::move(info->group_context);
  epoch.tree = std::move(*tree);
  epoch.secrets = std::move(*epoch_secrets);
  // This runs only after the secrets have been moved into the epoch, because the secret tree is
  // built from the epoch's own fields.
  LF_MLS_TRY(start_secret_tree(*suite, epoch, settings));
  return staged;
}

Result<Group> join_group(EngineContext ctx, StagedWelcome staged) {
  // Storage can change between staging and joining, so the group id is checked again just before
  // the write.
  if (group_stored(ctx.storage, staged.state.epoch.context.group_id)) {
    return fail(Errc::invalid, "group already stored");
  }
  // A failed store returns its error, and no Group is built from the staged state.
  LF_MLS_TRY(store_group_state(ctx.storage, staged.state));
  return Group(std::move(staged.state));
}

}  // namespace lumafen::mls
