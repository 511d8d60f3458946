/*
 * Runs one epoch's step of the key schedule on top of the labelled KDF helpers in mls_crypto.
 * derive_joiner_secret combines the previous init secret, the commit secret and the GroupContext.
 * derive_welcome_secret and derive_epoch_secrets then each extract the PSK secret into that joiner
 * secret before expanding it. Callers must give both of them the same joiner and PSK secrets, or a
 * new member's welcome secret and the group's epoch secrets will not agree. The remaining
 * functions turn single derived secrets into AEAD keys, exported values, an HPKE key pair and MAC
 * tags.
 */
#include "mls/secrets/key_schedule.h"

#include "mls/secrets/mls_crypto.h"

namespace lumafen::mls {

namespace {

// Empty input means the all-zero secret; anything else must be Nh long.
CryptoResult<SecretBytes> secret_or_zero(const CipherSuite& suite, BytesView secret, const char* what) {
  // An empty view stands for the absent case, so callers never build the zero secret themselves.
  if (secret.empty()) return zero_secret(suite);
  // A non-empty secret of any other length is refused before it reaches the KDF; `what` only names
  // it in the error.
  if (secret.size() != suite.kdf_length()) return crypto_fail(std::string(what) + " has the wrong length");
  return SecretBytes(secret);
}

}  // namespace

CryptoResult<SecretBytes> derive_joiner_secret(const CipherSuite& suite, BytesView init_secret,
                                               BytesView commit_secret, BytesView group_context) {
  auto commit = secret_or_zero(suite, commit_secret, "commit secret");
  // The result type is the same, so the failure is passed on unchanged.
  if (!commit) return commit;
  // The init secret goes in the first argument and the commit secret in the second; swapping them
  // gives a different joiner secret.
  const SecretBytes prk = suite.kdf_extract(init_secret, commit->view());
  return expand_with_label(suite, prk.view(), "joiner", group_context, suite.kdf_length());
}

namespace {

// KDF.Extract(joiner_secret, psk_secret): the secret both welcome_secret and
// epoch_secret come from.
CryptoResult<SecretBytes> member_secret(const CipherSuite& suite, BytesView joiner_secret, BytesView psk_secret) {
  auto psk = secret_or_zero(suite, psk_secret, "PSK secret");
  if (!psk) return psk;
  return suite.kdf_extract(joiner_secret, psk->view());
}

}  // namespace

CryptoResult<SecretBytes> derive_welcome_secret(const CipherSuite& suite, BytesView joiner_secret,
                                                BytesView psk_secret) {
  auto member = member_secret(suite, joiner_secret, psk_secret);
  if (!member) return member;
  return derive_secret(suite, member->view(), "welcome");
}

CryptoResult<EpochSecrets> derive_epoch_secrets(const CipherSuite& suite, BytesView joiner_secret,
                                                BytesView psk_secret, BytesView group_context) {
  auto member = member_secret(suite, joiner_secret, psk_secret);
  // The error is rewrapped because this function returns EpochSecrets, not a single secret.
  if (!member) return std::unexpected(member.error());
  // This is the only step here that takes the GroupContext; the nine secrets below use empty
  // contexts through derive_secret.
  auto epoch = expand_with_label(suite, member->view(), "epoch", group_context, suite.kdf_length());
  if (!epoch) return std::unexpected(epoch.error());

  EpochSecrets out;
  // Each label is paired with the field it fills, so one loop does all nine derivations; a
  // mismatched pair would store a value under the wrong field without any error.
  const struct {
    const char* label;
    SecretBytes* slot;
  } derived[] = {
      {"sender data", &out.sender_data_secret}, {"encryption", &out.encryption_secret},
      {"exporter", &out.exporter_secret},       {"authentication", &out.epoch_authenticator},
      {"external", &out.external_secret},       {"confirm", &out.confirmation_key},
      {"membership", &out.membership_key},      {"resumption", &out.resumption_psk},
      {"init", &out.init_secret},
  };
  for (const auto& d : derived) {
    auto s = derive_secret(suite, epoch->view(), d.label);
    // On the first failure the partly filled `out` is dropped, and only the error is returned.
    if (!s) return std::unexpected(s.error());
    *d.slot = std::move(*s);
  }
  return out;
}

CryptoResult<KeyAndNonce> welcome_key_and_nonce(const CipherSuite& suite, BytesView welcome_secret) {
  auto key = expand_with_label(suite, welcome_secret, "key", {}, suite.aead_key_length());
  if (!key) return std::unexpected(key.error());
  auto nonce = expand_with_label(suite, welcome_secret, "nonce", {}, suite.aead_nonce_length());
  if (!nonce) return std::unexpected(nonce.error());
  return KeyAndNonce{std::move(*key), std::move(*nonce)};
}

CryptoResult<SecretBytes> mls_exporter(const CipherSuite& suite, BytesView exporter_secret, std::string_view label,
                                       BytesView context, std::size_t length) {
  auto labelled = derive_secret(suite, exporter_secret, label);
  if (!labelled) return labelled;
  // The caller's context is hashed first, so a context of any size enters the KDF label as one
  // hash-sized value; the caller's label was already used in the derive_secret step above.
  return expand_with_label(suite, labelled->view(), "exported", suite.hash(context), length);
}

CryptoResult<HpkeKeyPair> external_key_pair(const CipherSuite& suite, BytesView external_secret) {
  return suite.hpke_derive_key_pair(external_secret);
}

Bytes confirmation_tag(const CipherSuite& suite, BytesView confirmation_key, BytesView confirmed_transcript_hash) {
  return suite.mac(confirmation_key, confirmed_transcript_hash);
}

bool confirmation_tag_valid(const CipherSuite& suite, BytesView confirmation_key,
                            BytesView confirmed_transcript_hash, BytesView tag) {
  // The tag is recomputed and compared in constant time, so a wrong tag of any length yields false
  // rather than an error.
  return equal_ct(confirmation_tag(suite, confirmation_key, confirmed_transcript_hash), tag);
}

Bytes membership_tag(const CipherSuite& suite, BytesView membership_key, BytesView content_tbm) {
  return suite.mac(membership_key, content_tbm);
}

bool membership_tag_valid(const CipherSuite& suite, BytesView membership_key, BytesView content_tbm, BytesView tag) {
  return equal_ct(membership_tag(suite, membership_key, content_tbm), tag);
}

}  // namespace lumafen::mls
