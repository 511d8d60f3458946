#pragma once
// The labelled forms of the suite's primitives that the engine builds on:
// every label gets the "MLS 1.0 " prefix, and the labelled inputs are the
// small TLS structs RefHashInput, KDFLabel, SignContent and EncryptContext.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/cipher_suite.h"
#include "crypto/crypto_error.h"
#include "crypto/random.h"
#include "mls/result.h"
#include "mls/wire/registry.h"

namespace lumafen::mls {

// The suite a group or a message names; refused when this build lacks it.
Result<const CipherSuite*> suite_for(CipherSuiteId id);

// An AEAD key with its nonce.
struct KeyAndNonce {
  SecretBytes key;
  SecretBytes nonce;
};

// Hash of RefHashInput; `label` is used as given (it carries its own prefix).
CryptoResult<Bytes> ref_hash(const CipherSuite& suite, std::string_view label, BytesView value);
CryptoResult<Bytes> make_key_package_ref(const CipherSuite& suite, BytesView key_package);
CryptoResult<Bytes> make_proposal_ref(const CipherSuite& suite, BytesView authenticated_content);

CryptoResult<SecretBytes> expand_with_label(const CipherSuite& suite, BytesView secret, std::string_view label,
                                            BytesView context, std::size_t length);
// ExpandWithLabel with an empty context and the suite's Nh.
CryptoResult<SecretBytes> derive_secret(const CipherSuite& suite, BytesView secret, std::string_view label);
// ExpandWithLabel with the generation as a big-endian uint32 context.
CryptoResult<SecretBytes> derive_tree_secret(const CipherSuite& suite, BytesView secret, std::string_view label,
                                             std::uint32_t generation, std::size_t length);

CryptoResult<Bytes> sign_with_label(const CipherSuite& suite, BytesView signature_key, std::string_view label,
                                    BytesView content);
bool verify_with_label(const CipherSuite& suite, BytesView verification_key, std::string_view label,
                       BytesView content, BytesView signature);

CryptoResult<HpkeSealed> encrypt_with_label(const CipherSuite& suite, BytesView public_key, std::string_view label,
                                            BytesView context, BytesView plaintext, RandomSource& rng);
CryptoResult<Bytes> decrypt_with_label(const CipherSuite& suite, BytesView private_key, std::string_view label,
                                       BytesView context, BytesView kem_output, BytesView ciphertext);

// Nh zero bytes: the stand-in for an absent commit or PSK secret.
SecretBytes zero_secret(const CipherSuite& suite);

}  // namespace lumafen::mls
