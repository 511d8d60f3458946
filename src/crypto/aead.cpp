/*
 * Seals and opens AEAD messages through a fresh OpenSSL cipher context per call. Parameters are
 * checked first, init sets cipher, nonce length, then key and nonce, and add_aad feeds the
 * associated data before the update, final and tag steps. Seal returns the ciphertext followed by
 * a 16-byte tag; open splits that tag off, sets it before the final step and wipes its output when
 * verification fails.
 */
#include "crypto/aead.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "common/secret.h"

namespace lumafen {

namespace {
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// An enum value outside the two cases yields nullptr, which check_params then rejects.
const EVP_CIPHER* cipher_of(AeadAlg alg) {
  switch (alg) {
    case AeadAlg::Aes128Gcm: return EVP_aes_128_gcm();
    case AeadAlg::ChaCha20Poly1305: return EVP_chacha20_poly1305();
  }
  return nullptr;
}

// OpenSSL takes int lengths; anything near that is not a message of ours.
constexpr std::size_t kMaxInput = INT_MAX - kAeadTagSize;

bool check_params(AeadAlg alg, BytesView key, BytesView nonce) {
  return cipher_of(alg) && key.size() == aead_key_size(alg) && nonce.size() == aead_nonce_size(alg);
}

// The cipher is chosen first with no key, so the nonce length can be set before key and nonce are
// loaded; any failing step returns a null context.
CipherCtx init(AeadAlg alg, BytesView key, BytesView nonce, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int enc = encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(ctx.get(), cipher_of(alg), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc) != 1)
    return nullptr;
  return ctx;
}

bool add_aad(EVP_CIPHER_CTX* ctx, BytesView aad) {
  // Empty AAD is skipped; a null output pointer is how EVP_CipherUpdate takes bytes as associated
  // data.
  if (aad.empty()) return true;
  int len = 0;
  return EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
}
}  // namespace

std::size_t aead_key_size(AeadAlg alg) {
  switch (alg) {
    case AeadAlg::Aes128Gcm: return 16;
    case AeadAlg::ChaCha20Poly1305: return 32;
  }
  return 0;
}

CryptoResult<Bytes> aead_seal(AeadAlg alg, BytesView key, BytesView nonce, BytesView aad, BytesView plaintext) {
  if (!check_params(alg, key, nonce)) return crypto_fail("bad aead key or nonce length");
  if (plaintext.size() > kMaxInput || aad.size() > kMaxInput) return crypto_fail("aead input too long");
  CipherCtx ctx = init(alg, key, nonce, true);
  if (!ctx || !add_aad(ctx.get(), aad)) return crypto_fail("aead seal failed");
  // One buffer holds the ciphertext with room for the tag after it; 5 plaintext bytes give 21.
  Bytes out(plaintext.size() + kAeadTagSize);
  int len = 0;
  if (!plaintext.empty() &&
      EVP_CipherUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    return crypto_fail("aead seal failed");
  int tail = 0;
  std::uint8_t scratch[kAeadTagSize];
  // With no plaintext the final step writes into scratch, so nothing lands in the tag's slot. len
  // + tail must equal the plaintext size before the tag is fetched into the last 16 bytes.
  if (EVP_CipherFinal_ex(ctx.get(), plaintext.empty() ? scratch : out.data() + len, &tail) != 1 ||
      static_cast<std::size_t>(len + tail) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize),
                          out.data() + plaintext.size()) != 1)
    return crypto_fail("aead seal failed");
  return out;
}

CryptoResult<Bytes> aead_open(AeadAlg alg, BytesView key, BytesView nonce, BytesView aad, BytesView ciphertext) {
  if (!check_params(alg, key, nonce)) return crypto_fail("bad aead key or nonce length");
  if (ciphertext.size() < kAeadTagSize) return crypto_fail("aead ciphertext too short");
  if (ciphertext.size() > kMaxInput || aad.size() > kMaxInput) return crypto_fail("aead input too long");
  // Ciphertext length without the trailing tag; the too-short check above keeps this from
  // wrapping.
  const std::size_t n = ciphertext.size() - kAeadTagSize;
  CipherCtx ctx = init(alg, key, nonce, false);
  if (!ctx || !add_aad(ctx.get(), aad)) return crypto_fail("aead open failed");
  Bytes out(n);
  int len = 0;
  if (n && EVP_CipherUpdate(ctx.get(), out.data(), &len, ciphertext.data(), static_cast<int>(n)) != 1)
    return crypto_fail("aead open failed");
  // OpenSSL only reads the tag, but its prototype is not const.
  Bytes tag(ciphertext.begin() + static_cast<std::ptrdiff_t>(n), ciphertext.end());
  int tail = 0;
  std::uint8_t scratch[kAeadTagSize];
  // The tag is set before the final step, which does the check; any output from the final step
  // also counts as failure.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize), tag.data()) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), n ? out.data() + len : scratch, &tail) != 1 || tail != 0) {
    // Never hand back plaintext of a forged message.
    wipe(out);
    return crypto_fail("aead open failed");
  }
  return out;
}

}  // namespace lumafen
