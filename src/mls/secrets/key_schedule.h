#pragma once
// One epoch's step of the key schedule: from the previous init secret, the
// commit secret, the PSK secret and the new GroupContext (its encoding) to the
// joiner, welcome and epoch secrets and what is derived from them. The epoch
// secret itself never leaves derive_epoch_secrets.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/cipher_suite.h"
#include "crypto/crypto_error.h"
#include "mls/secrets/mls_crypto.h"

namespace lumafen::mls {

struct EpochSecrets {
  SecretBytes sender_data_secret;
  SecretBytes encryption_secret;
  SecretBytes exporter_secret;
  SecretBytes epoch_authenticator;
  SecretBytes external_secret;
  SecretBytes confirmation_key;
  SecretBytes membership_key;
  SecretBytes resumption_psk;
  SecretBytes init_secret;  // the next epoch's
};

// An empty commit_secret or psk_secret stands for Nh zero bytes (a commit
// without a path, a commit without PSKs).
CryptoResult<SecretBytes> derive_joiner_secret(const CipherSuite& suite, BytesView init_secret,
                                               BytesView commit_secret, BytesView group_context);
CryptoResult<SecretBytes> derive_welcome_secret(const CipherSuite& suite, BytesView joiner_secret,
                                                BytesView psk_secret);
CryptoResult<EpochSecrets> derive_epoch_secrets(const CipherSuite& suite, BytesView joiner_secret,
                                                BytesView psk_secret, BytesView group_context);

// The AEAD key and nonce that seal a Welcome's GroupInfo.
CryptoResult<KeyAndNonce> welcome_key_and_nonce(const CipherSuite& suite, BytesView welcome_secret);

// MLS-Exporter over this epoch's exporter_secret.
CryptoResult<SecretBytes> mls_exporter(const CipherSuite& suite, BytesView exporter_secret, std::string_view label,
                                       BytesView context, std::size_t length);

// The group's external HPKE key pair (its public half goes in external_pub).
CryptoResult<HpkeKeyPair> external_key_pair(const CipherSuite& suite, BytesView external_secret);

// MAC over the confirmed transcript hash, and its constant-time check.
Bytes confirmation_tag(const CipherSuite& suite, BytesView confirmation_key, BytesView confirmed_transcript_hash);
bool confirmation_tag_valid(const CipherSuite& suite, BytesView confirmation_key,
                            BytesView confirmed_transcript_hash, BytesView tag);

// MAC over an encoded AuthenticatedContentTBM, and its constant-time check.
Bytes membership_tag(const CipherSuite& suite, BytesView membership_key, BytesView content_tbm);
bool membership_tag_valid(const CipherSuite& suite, BytesView membership_key, BytesView content_tbm, BytesView tag);

}  // namespace lumafen::mls
