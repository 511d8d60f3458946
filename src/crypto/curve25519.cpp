#include "crypto/curve25519.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <memory>

namespace lumafen {

namespace {
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
}  // namespace

CryptoResult<Bytes> x25519_public_key(BytesView private_key) {
  if (private_key.size() != kX25519KeySize) return crypto_fail("bad x25519 private key length");
  Bytes out(kX25519KeySize);
  crypto_scalarmult_curve25519_base(out.data(), private_key.data());
  return out;
}

CryptoResult<SecretBytes> x25519(BytesView private_key, BytesView peer_public_key) {
  if (private_key.size() != kX25519KeySize || peer_public_key.size() != kX25519KeySize)
    return crypto_fail("bad x25519 key length");
  SecretBytes out(kX25519KeySize);
  // libsodium refuses exactly the inputs whose result is all zero (small-order
  // points); the function's value for them is that all-zero string.
  if (crypto_scalarmult_curve25519(out.data(), private_key.data(), peer_public_key.data()) != 0)
    secure_wipe(out.data(), out.size());
  return out;
}

CryptoResult<Bytes> ed25519_public_key(BytesView seed) {
  if (seed.size() != kEd25519SeedSize) return crypto_fail("bad ed25519 seed length");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return crypto_fail("ed25519 key failed");
  Bytes pub(kEd25519PublicKeySize);
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size())
    return crypto_fail("ed25519 key failed");
  return pub;
}

CryptoResult<Bytes> ed25519_sign(BytesView seed, BytesView message) {
  if (seed.size() != kEd25519SeedSize) return crypto_fail("bad ed25519 seed length");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return crypto_fail("ed25519 sign failed");
  Bytes sig(kEd25519SignatureSize);
  std::size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size())
    return crypto_fail("ed25519 sign failed");
  return sig;
}

// libsodium, not OpenSSL: it refuses a public key that is not the canonical
// encoding of its point or has small order, and an S at or above the group
// order, before it looks at the equation. OpenSSL 3.0 takes y = p+1 as the
// identity, for which R = identity, S = 0 "signs" every message.
bool ed25519_verify(BytesView public_key, BytesView message, BytesView signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace lumafen
