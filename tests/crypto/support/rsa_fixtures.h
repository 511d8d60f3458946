#pragma once
// RSA keys and DER pieces for the blind signature and key import tests.
#include <cstdint>

#include "common/bytes.h"
#include "crypto/rsa_public_key.h"

namespace lumafen::test {

// One 2048-bit key made by OpenSSL, shared by every test of the process.
struct TestRsaKey {
  Bytes n, e, d;
  Bytes spki_der;   // OpenSSL's SubjectPublicKeyInfo (rsaEncryption, NULL)
  Bytes pkcs1_der;  // OpenSSL's bare RSAPublicKey
  RsaPublicKey pk;
};
const TestRsaKey& test_rsa_2048();

// x^d mod n in k bytes: the issuer's signing step.
Bytes rsa_private_op(const TestRsaKey& key, BytesView x);
// RSASSA-PSS verification by OpenSSL itself (SHA-384, MGF1-SHA-384, salt 48).
bool openssl_pss_verify(const TestRsaKey& key, BytesView message, BytesView signature);

// Hand-built DER.
namespace der {
Bytes tlv(std::uint8_t tag, BytesView content);
Bytes integer(BytesView unsigned_be);  // adds the sign byte when needed
Bytes pkcs1(BytesView n, BytesView e);
Bytes algorithm(BytesView oid_content, BytesView params);  // params: whole encoded elements, may be empty
Bytes spki(BytesView algorithm, BytesView public_key);     // BIT STRING with no unused bits
extern const Bytes kRsaEncryptionOid;
extern const Bytes kRsassaPssOid;
extern const Bytes kNull;
}  // namespace der

}  // namespace lumafen::test
