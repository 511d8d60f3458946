#pragma once
// The PSK secret: the chain of a commit's pre-shared keys, in their order,
// that enters the key schedule.
#include <span>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/cipher_suite.h"
#include "crypto/crypto_error.h"

namespace lumafen::mls {

struct PskInput {
  BytesView id;   // the encoded PreSharedKeyID
  BytesView psk;  // the key it names
};

// Nh zero bytes when there are no PSKs.
CryptoResult<SecretBytes> derive_psk_secret(const CipherSuite& suite, std::span<const PskInput> psks);

}  // namespace lumafen::mls
