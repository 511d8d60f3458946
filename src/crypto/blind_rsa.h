#pragma once
// RSA blind signatures, RSABSSA-SHA384-PSS-Randomized: SHA-384, MGF1-SHA-384,
// 48-byte PSS salt. The caller does the randomized preparation: the prepared
// message is a fresh 32-byte randomizer followed by the message.
//
// Error texts: "Unsupported parameters" (encoded message not coprime to n; a
// blind signature, inverse or signature not exactly k bytes), "Verification
// failed" (the unblinded signature does not verify), "Internal Error" (a key
// too small for the encoding, or a value that cannot be an integer mod n),
// "Invalid key" (a hand-made key with a zero-led or even modulus; for blind
// and finalize also a modulus of 1 or over 4096 bits). Every step that touches the message, r or its inverse runs in
// time independent of their values.
#include <cstddef>

#include "common/bytes.h"
#include "common/secret.h"
#include "crypto/crypto_error.h"
#include "crypto/random.h"
#include "crypto/rsa_public_key.h"

namespace lumafen::blind_rsa {

inline constexpr std::size_t kRandomizerSize = 32;
inline constexpr std::size_t kSaltSize = 48;

inline constexpr const char* kInternalError = "Internal Error";
inline constexpr const char* kUnsupportedParameters = "Unsupported parameters";
inline constexpr const char* kVerificationFailed = "Verification failed";
inline constexpr const char* kInvalidKey = "Invalid key";

struct Blinded {
  Bytes blinded_message;  // k bytes, sent to the issuer
  SecretBytes inverse;    // r^-1 mod n, k bytes; never leaves the client
};

// Draws the PSS salt and the blinding factor from rng.
CryptoResult<Blinded> blind(const RsaPublicKey& pk, BytesView prepared_message, RandomSource& rng);

// Unblinds the issuer's answer and returns the signature (k bytes) only if it
// verifies over prepared_message.
CryptoResult<Bytes> finalize(const RsaPublicKey& pk, BytesView prepared_message, BytesView blind_signature,
                             const Blinded& state);

// RSASSA-PSS-VERIFY with SHA-384, MGF1-SHA-384 and a 48-byte salt.
bool verify(const RsaPublicKey& pk, BytesView prepared_message, BytesView signature);

// Blind with a fixed salt and blinding factor r (known-answer tests only).
CryptoResult<Blinded> blind_with(const RsaPublicKey& pk, BytesView prepared_message, BytesView salt, BytesView r);

}  // namespace lumafen::blind_rsa
