/*
 * Implements IssuerKey on OpenSSL's EVP interface. Keys come from generation or from a PEM file
 * and are held as an EVP_PKEY in a type-erased shared_ptr, whose deleter frees it; copies of an
 * IssuerKey share one key. blind_sign applies the raw RSA private operation, and verify checks
 * RSASSA-PSS signatures over SHA-384.
 */
#include "test_relay/issuer_key.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>

namespace lumafen::test_relay {

namespace {

// Only valid once pkey_ holds an EVP_PKEY, as set by generate or load_pem.
EVP_PKEY* raw(const std::shared_ptr<void>& p) { return static_cast<EVP_PKEY*>(p.get()); }

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// The key is freed with EVP_PKEY_free when the last copy of the shared_ptr is released.
std::shared_ptr<void> wrap(EVP_PKEY* k) {
  return std::shared_ptr<void>(k, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

}  // namespace

std::optional<IssuerKey> IssuerKey::generate(int bits) {
  EVP_PKEY* k = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (!k) return std::nullopt;
  IssuerKey key;
  key.pkey_ = wrap(k);
  return key;
}

std::optional<IssuerKey> IssuerKey::load_pem(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!k) return std::nullopt;
  // Keys of any other type are refused, since blind_sign and verify set RSA-only options.
  if (EVP_PKEY_get_base_id(k) != EVP_PKEY_RSA) {
    EVP_PKEY_free(k);
    return std::nullopt;
  }
  IssuerKey key;
  key.pkey_ = wrap(k);
  return key;
}

std::size_t IssuerKey::modulus_bytes() const {
  // For RSA this is the modulus size in bytes: 256 for a 2048-bit key.
  return static_cast<std::size_t>(EVP_PKEY_get_size(raw(pkey_)));
}

Bytes IssuerKey::public_der() const {
  unsigned char* out = nullptr;
  // With *out null, i2d_PUBKEY allocates the buffer and returns its length; the buffer is freed
  // with OPENSSL_free once copied.
  const int n = i2d_PUBKEY(raw(pkey_), &out);
  if (n <= 0) return {};
  Bytes der(out, out + n);
  OPENSSL_free(out);
  return der;
}

std::optional<Bytes> IssuerKey::blind_sign(BytesView blinded) const {
  const std::size_t k = modulus_bytes();
  // The input must be exactly k bytes, and shorter values are not left-padded; for example, a
  // 2048-bit key needs 256 bytes.
  if (blinded.size() != k) return std::nullopt;
  // Raw private-key operation (CRT form, no padding); OpenSSL refuses m >= n.
  Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, raw(pkey_), nullptr));
  // The decrypt path applies the private exponent, and with RSA_NO_PADDING its output is m^d mod
  // n.
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0)
    return std::nullopt;
  Bytes out(k);
  std::size_t len = out.size();
  // The result has to fill all k bytes to be returned.
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, blinded.data(), blinded.size()) <= 0 ||
      len != k)
    return std::nullopt;
  return out;
}

bool IssuerKey::verify(BytesView message, BytesView signature) const {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (!md) return false;
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  // The chain stops at the first setup step that fails. The salt of 48 matches the SHA-384 output
  // length, and only a return of 1 from EVP_DigestVerify counts as valid.
  bool ok = EVP_DigestVerifyInit_ex(md, &pctx, "SHA384", nullptr, nullptr, raw(pkey_), nullptr) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, "SHA384", nullptr) > 0 &&
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 48) > 0 &&
            EVP_DigestVerify(md, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

std::string IssuerKey::private_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  std::string pem;
  // The key is written as unencrypted PKCS#8. BIO_get_mem_data points into the BIO's buffer, so
  // the text is copied before BIO_free, and a failed write gives an empty string.
  if (PEM_write_bio_PrivateKey(bio, raw(pkey_), nullptr, nullptr, 0, nullptr, nullptr) > 0) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  return pem;
}

}  // namespace lumafen::test_relay
