/*
 * Lets a new member unpack a Welcome in order. open_group_secrets finds the entry addressed to its
 * key package by reference and decrypts it with the init private key. open_group_info derives the
 * welcome key from a joiner secret and a PSK secret and opens the GroupInfo.
 * verify_group_info_signature checks the GroupInfo's signature, and joined_epoch_secrets derives
 * the epoch secrets and accepts them only if they reproduce the GroupInfo's confirmation tag.
 */
#include "mls/protection/welcome_processing.h"

#include <utility>

#include "common/secret.h"
#include "mls/secrets/mls_crypto.h"

namespace lumafen::mls {

namespace {

// `what` only names the object in the error text, for example "key package names another cipher
// suite".
Status check_suite(const CipherSuite& suite, CipherSuiteId id, const char* what) {
  if (id != suite.id()) return fail(Errc::invalid, std::string(what) + " names another cipher suite");
  return ok();
}

}  // namespace

Result<GroupSecrets> open_group_secrets(const CipherSuite& suite, const Welcome& welcome,
                                        const KeyPackage& key_package, BytesView init_private_key) {
  LF_MLS_TRY(check_suite(suite, welcome.cipher_suite, "Welcome"));
  LF_MLS_TRY(check_suite(suite, key_package.cipher_suite, "key package"));
  auto encoded = serialize(key_package);
  if (!encoded) return std::unexpected(std::move(encoded).error());
  // The reference is computed from the serialized key package and compared with each entry's
  // new_member. The first equal entry is used.
  auto ref = make_key_package_ref(suite, *encoded);
  if (!ref) return crypto_failure(ref.error());

  const EncryptedGroupSecrets* ours = nullptr;
  for (const auto& entry : welcome.secrets) {
    if (entry.new_member == *ref) {
      ours = &entry;
      break;
    }
  }
  if (ours == nullptr) return fail(Errc::invalid, "Welcome holds no secrets for this key package");

  // The encrypted GroupInfo is passed as context, so these group secrets decrypt only together
  // with that same GroupInfo ciphertext.
  auto opened = decrypt_with_label(suite, init_private_key, "Welcome", welcome.encrypted_group_info,
                                   ours->encrypted_group_secrets.kem_output,
                                   ours->encrypted_group_secrets.ciphertext);
  if (!opened) return crypto_failure(opened.error());
  Bytes plaintext = std::move(*opened);
  WipeOnExit wipe_plaintext(plaintext);
  return deserialize<GroupSecrets>(plaintext);
}

Result<GroupInfo> open_group_info(const CipherSuite& suite, const Welcome& welcome, BytesView joiner_secret,
                                  BytesView psk_secret) {
  LF_MLS_TRY(check_suite(suite, welcome.cipher_suite, "Welcome"));
  auto welcome_secret = derive_welcome_secret(suite, joiner_secret, psk_secret);
  if (!welcome_secret) return crypto_failure(welcome_secret.error());
  auto key = welcome_key_and_nonce(suite, welcome_secret->view());
  if (!key) return crypto_failure(key.error());
  // The GroupInfo is opened with empty associated data.
  auto opened = suite.aead_open(key->key.view(), key->nonce.view(), {}, welcome.encrypted_group_info);
  if (!opened) return crypto_failure(opened.error());
  auto info = deserialize<GroupInfo>(*opened);
  if (!info) return std::unexpected(std::move(info).error());
  // Version and cipher suite are only readable after decryption, so the suite named inside the
  // GroupInfo is checked here again.
  if (info->group_context.version != ProtocolVersion::mls10) return fail(Errc::invalid, "GroupInfo of another version");
  LF_MLS_TRY(check_suite(suite, info->group_context.cipher_suite, "GroupInfo"));
  return info;
}

Status verify_group_info_signature(const CipherSuite& suite, const GroupInfo& info, BytesView signer_public_key) {
  auto tbs = group_info_tbs(info);
  if (!tbs) return std::unexpected(std::move(tbs).error());
  if (!verify_with_label(suite, signer_public_key, "GroupInfoTBS", *tbs, info.signature)) {
    return fail(Errc::invalid, "GroupInfo signature does not verify");
  }
  return ok();
}

Result<EpochSecrets> joined_epoch_secrets(const CipherSuite& suite, const GroupInfo& info, BytesView joiner_secret,
                                          BytesView psk_secret) {
  auto context = serialize(info.group_context);
  if (!context) return std::unexpected(std::move(context).error());
  // The epoch secrets depend on the joiner secret, the PSK secret and the serialized group
  // context. If any of these differ, the confirmation key differs and the tag check below fails.
  auto secrets = derive_epoch_secrets(suite, joiner_secret, psk_secret, *context);
  if (!secrets) return crypto_failure(secrets.error());
  if (!confirmation_tag_valid(suite, secrets->confirmation_key.view(), info.group_context.confirmed_transcript_hash,
                              info.confirmation_tag)) {
    return fail(Errc::invalid, "GroupInfo confirmation tag does not match");
  }
  return std::move(*secrets);
}

}  // namespace lumafen::mls
