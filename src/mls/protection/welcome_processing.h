#pragma once
// What a new member does with a Welcome before it builds its group state:
// find and open its own group secrets, open the GroupInfo under the welcome
// key, check the GroupInfo's signature and its confirmation tag.
#include "common/bytes.h"
#include "crypto/cipher_suite.h"
#include "mls/wire/group_info.h"
#include "mls/wire/group_secrets.h"
#include "mls/wire/key_package.h"
#include "mls/secrets/key_schedule.h"
#include "mls/result.h"
#include "mls/wire/welcome.h"

namespace lumafen::mls {

// The secrets sealed to our key package (found by its reference), opened with
// the private half of its init key. The Welcome, the key package and `suite`
// must all name the same cipher suite.
Result<GroupSecrets> open_group_secrets(const CipherSuite& suite, const Welcome& welcome,
                                        const KeyPackage& key_package, BytesView init_private_key);

// The GroupInfo, opened with the welcome key and nonce. An empty psk_secret
// stands for a Welcome without PSKs.
Result<GroupInfo> open_group_info(const CipherSuite& suite, const Welcome& welcome, BytesView joiner_secret,
                                  BytesView psk_secret);

// Fails with Errc::invalid when the signature does not verify under the key
// of the signer's leaf.
Status verify_group_info_signature(const CipherSuite& suite, const GroupInfo& info, BytesView signer_public_key);

// The secrets of the epoch the Welcome joins, once the GroupInfo's
// confirmation tag matches the one they give.
Result<EpochSecrets> joined_epoch_secrets(const CipherSuite& suite, const GroupInfo& info, BytesView joiner_secret,
                                          BytesView psk_secret);

}  // namespace lumafen::mls
