/*
 * Derives the next epoch from the current one and a commit, for both own and received commits,
 * leaving the current epoch unchanged. The new context gets epoch + 1, the new tree's hash and the
 * confirmed transcript hash over the signed commit. That serialized context feeds the key
 * schedule, starting from the old init secret and the commit secret. The new confirmation key then
 * gives the tag, which in turn gives the interim transcript hash. The secret tree is started last,
 * and it consumes the encryption secret.
 */
#include "mls/group/epoch_transition.h"

#include <utility>

#include "mls/secrets/key_schedule.h"
#include "mls/secrets/transcript_hash.h"
#include "mls/tree/tree_hash.h"
#include "mls/wire/codec.h"

namespace lumafen::mls {

// The encryption secret is moved into the secret tree and then reset. The epoch keeps no copy of
// it, even when tree creation fails.
Status start_secret_tree(const CipherSuite& suite, EpochState& epoch, const JoinSettings& settings) {
  auto tree = SecretTree::create(suite, std::move(epoch.secrets.encryption_secret), epoch.tree.leaf_count(),
                                 settings.sender_ratchet);
  epoch.secrets.encryption_secret = SecretBytes();
  if (!tree) return crypto_failure(tree.error());
  epoch.secret_tree = std::move(*tree);
  return ok();
}

Result<EpochTransition> next_epoch(const CipherSuite& suite, const EpochState& current, EpochTransitionInput input,
                                   const JoinSettings& settings) {
  if (input.commit == nullptr) return fail(Errc::invalid, "epoch transition without a commit");
  // Without the old init secret no joiner secret can be derived. An epoch that has already lost it
  // cannot advance.
  if (current.secrets.init_secret.empty()) return fail(Errc::invalid, "current epoch has no init secret");

  EpochTransition out;
  EpochState& next = out.next;
  next.context = current.context;
  next.context.epoch = current.context.epoch + 1;
  if (input.extensions) next.context.extensions = std::move(*input.extensions);
  auto tree_hash = root_tree_hash(suite, input.tree);
  if (!tree_hash) return std::unexpected(std::move(tree_hash).error());
  next.context.tree_hash = std::move(*tree_hash);

  // The confirmed transcript hash chains the previous interim hash with the signed commit. Any
  // change to the commit therefore changes every secret below.
  auto confirmed_input = confirmed_transcript_hash_input(*input.commit);
  if (!confirmed_input) return std::unexpected(std::move(confirmed_input).error());
  next.context.confirmed_transcript_hash =
      confirmed_transcript_hash(suite, current.interim_transcript_hash, *confirmed_input);

  auto context = serialize(next.context);
  if (!context) return std::unexpected(std::move(context).error());
  // The joiner secret mixes the old init secret, the commit secret and the new serialized context.
  // It is also kept so a Welcome can hand it to joiners.
  auto joiner = derive_joiner_secret(suite, current.secrets.init_secret.view(), input.commit_secret, *context);
  if (!joiner) return crypto_failure(joiner.error());
  auto secrets = derive_epoch_secrets(suite, joiner->view(), {}, *context);
  if (!secrets) return crypto_failure(secrets.error());
  next.secrets = std::move(*secrets);
  out.joiner_secret = std::move(*joiner);

  // The tag covers the new confirmed transcript hash under the new confirmation key. Members who
  // derived different secrets will therefore compute different tags.
  out.confirmation_tag =
      confirmation_tag(suite, next.secrets.confirmation_key.view(), next.context.confirmed_transcript_hash);
  auto interim = interim_transcript_hash(suite, next.context.confirmed_transcript_hash, out.confirmation_tag);
  if (!interim) return crypto_failure(interim.error());
  next.interim_transcript_hash = std::move(*interim);

  // The tree and private keys are moved in only after every derivation has succeeded.
  next.tree = std::move(input.tree);
  next.own = std::move(input.own);
  LF_MLS_TRY(start_secret_tree(suite, next, settings));
  return out;
}

bool confirmation_tag_matches(const EpochTransition& transition, BytesView received_tag) {
  // equal_ct compares the tags in constant time, so the comparison time does not reveal how many
  // leading bytes match.
  return equal_ct(transition.confirmation_tag, received_tag);
}

}  // namespace lumafen::mls
