/*
 * Generates one 2048-bit RSA key with OpenSSL per process on first use, and exposes its numbers
 * and OpenSSL's two public DER encodings of it. From the same key it also provides a raw
 * private-key operation and a PSS verification that OpenSSL performs. Both the generated EVP_PKEY
 * and the derived TestRsaKey are function-local statics, so every test sees the same key. The der
 * helpers nest: integer feeds pkcs1, algorithm and pkcs1 feed spki, and all of them go through
 * tlv.
 */
#include "crypto/support/rsa_fixtures.h"

#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstdio>

#include "crypto/bignum.h"

namespace lumafen::test {

namespace {

// A fixture failure aborts the process, with the failed step named on stderr, instead of failing a
// single test.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test fixture: %s failed\n", what);
  std::abort();
}

Bytes bn_param(EVP_PKEY* pkey, const char* name) {
  BIGNUM* raw = nullptr;
  if (!EVP_PKEY_get_bn_param(pkey, name, &raw)) die(name);
  Bn v(raw);
  // BN_num_bytes gives the minimal big-endian length, so n comes out as exactly 256 bytes and e
  // carries no leading zero.
  Bytes out(static_cast<std::size_t>(BN_num_bytes(v.get())));
  BN_bn2bin(v.get(), out.data());
  return out;
}

Bytes encode_public(EVP_PKEY* pkey, const char* structure) {
  // With OpenSSL's "SubjectPublicKeyInfo" structure the output is an SPKI; with "type-specific" it
  // is the bare PKCS#1 RSAPublicKey.
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(pkey, EVP_PKEY_PUBLIC_KEY, "DER", structure, nullptr);
  unsigned char* data = nullptr;
  std::size_t len = 0;
  if (!ctx || !OSSL_ENCODER_to_data(ctx, &data, &len)) die("encode public key");
  OSSL_ENCODER_CTX_free(ctx);
  Bytes out(data, data + len);
  OPENSSL_free(data);
  return out;
}

EVP_PKEY* test_pkey() {
  // Key generation is slow, so the lambda runs once per process and the key lives until the
  // process exits.
  static EVP_PKEY* pkey = [] {
    EVP_PKEY* p = EVP_RSA_gen(2048);
    if (!p) die("RSA key generation");
    return p;
  }();
  return pkey;
}

}  // namespace

const TestRsaKey& test_rsa_2048() {
  static const TestRsaKey key = [] {
    EVP_PKEY* p = test_pkey();
    TestRsaKey k;
    k.n = bn_param(p, OSSL_PKEY_PARAM_RSA_N);
    k.e = bn_param(p, OSSL_PKEY_PARAM_RSA_E);
    k.d = bn_param(p, OSSL_PKEY_PARAM_RSA_D);
    k.spki_der = encode_public(p, "SubjectPublicKeyInfo");
    // Both encodings come from the same EVP_PKEY that openssl_pss_verify uses, so parsed keys and
    // signatures agree.
    k.pkcs1_der = encode_public(p, "type-specific");
    k.pk = RsaPublicKey{k.n, k.e};
    return k;
  }();
  return key;
}

Bytes rsa_private_op(const TestRsaKey& key, BytesView x) {
  BnCtx ctx(BN_CTX_new());
  Bn n = bn_from(key.n), d = bn_from(key.d), v = bn_from(x), out = bn_new();
  if (!BN_mod_exp(out.get(), v.get(), d.get(), n.get(), ctx.get())) die("private operation");
  // The result is returned in as many bytes as the modulus has, which is the length rsa_private_op
  // promises.
  return *bn_to(out.get(), key.n.size());
}

bool openssl_pss_verify(const TestRsaKey&, BytesView message, BytesView signature) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // The && chain stops at the first failing setup step, so a setup error returns false just as a
  // bad signature does.
  bool ok = EVP_DigestVerifyInit(md, &pctx, EVP_sha384(), nullptr, test_pkey()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha384()) == 1 &&
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 48) == 1 &&
            EVP_DigestVerify(md, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

namespace der {

const Bytes kRsaEncryptionOid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
const Bytes kRsassaPssOid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a};
const Bytes kNull = {0x05, 0x00};

Bytes tlv(std::uint8_t tag, BytesView content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  // Short form below 128 bytes, 0x81 plus one byte below 256, otherwise 0x82 plus two bytes: a
  // 270-byte content gets 0x82 0x01 0x0e.
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes integer(BytesView v) {
  Bytes c;
  // A sign byte is added for a set top bit or for an empty value, so an empty value encodes as 02
  // 01 00.
  if (v.empty() || (v[0] & 0x80)) c.push_back(0);
  c.insert(c.end(), v.begin(), v.end());
  return tlv(0x02, c);
}

Bytes pkcs1(BytesView n, BytesView e) { return tlv(0x30, concat({integer(n), integer(e)})); }

Bytes algorithm(BytesView oid_content, BytesView params) { return tlv(0x30, concat({tlv(0x06, oid_content), params})); }

Bytes spki(BytesView algorithm, BytesView public_key) {
  static constexpr std::uint8_t no_unused_bits[1] = {0};
  return tlv(0x30, concat({algorithm, tlv(0x03, concat({no_unused_bits, public_key}))}));
}

}  // namespace der

}  // namespace lumafen::test
