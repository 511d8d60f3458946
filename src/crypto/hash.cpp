/*
 * Maps HashAlg to OpenSSL digests and builds digest, HMAC and HKDF on them. HKDF-Expand is
 * assembled here from repeated hmac calls. Library failures in digest and HMAC abort the process,
 * so those return plain bytes; only expand, whose length can be too large, returns a result.
 */
#include "crypto/hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/core_names.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace lumafen {

namespace {
const EVP_MD* md_of(HashAlg alg) {
  switch (alg) {
    case HashAlg::Sha256: return EVP_sha256();
    case HashAlg::Sha384: return EVP_sha384();
    case HashAlg::Sha512: return EVP_sha512();
  }
  return nullptr;
}

[[noreturn]] void fatal(const char* what) {
  // A digest that cannot be computed means the library itself is broken.
  std::fprintf(stderr, "fatal: %s failed\n", what);
  std::abort();
}
}  // namespace

// EVP_MD_get_size gives 32, 48 or 64 for the three algorithms.
std::size_t hash_size(HashAlg alg) { return static_cast<std::size_t>(EVP_MD_get_size(md_of(alg))); }

Bytes digest(HashAlg alg, BytesView data) {
  Bytes out(hash_size(alg));
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md_of(alg), nullptr) != 1) fatal("digest");
  return out;
}

Bytes hmac(HashAlg alg, BytesView key, BytesView data) {
  Bytes out(hash_size(alg));
  unsigned int len = 0;
  // An empty key may have a null data pointer; this one-byte dummy gives HMAC a valid pointer with
  // length 0.
  static const std::uint8_t empty = 0;
  if (!HMAC(md_of(alg), key.empty() ? &empty : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
            out.data(), &len))
    fatal("hmac");
  return out;
}

SecretBytes hkdf_extract(HashAlg alg, BytesView salt, BytesView ikm) {
  // HKDF-Extract is HMAC(salt, ikm); an empty salt means HashLen zero bytes.
  const std::size_t n = hash_size(alg);
  Bytes zero_salt(n, 0);
  BytesView s = salt.empty() ? BytesView(zero_salt) : salt;
  SecretBytes out(n);
  unsigned int len = 0;
  static const std::uint8_t empty = 0;
  if (!HMAC(md_of(alg), s.data(), static_cast<int>(s.size()), ikm.empty() ? &empty : ikm.data(), ikm.size(),
            out.data(), &len))
    fatal("hkdf extract");
  return out;
}

CryptoResult<SecretBytes> hkdf_expand(HashAlg alg, BytesView prk, BytesView info, std::size_t length) {
  const std::size_t n = hash_size(alg);
  // The one-byte counter runs from 1 to 255, so at most 255 blocks: 8160 bytes for SHA-256.
  if (length > 255 * n) return crypto_fail("hkdf expand length too large");
  SecretBytes out(length);
  SecretBytes block;
  std::size_t done = 0;
  // T(i) = HMAC(prk, T(i-1) | info | i) with T(0) empty; 40 bytes of SHA-256 take 32 from T(1) and
  // 8 from T(2).
  for (std::uint8_t counter = 1; done < length; ++counter) {
    Bytes input;
    input.reserve(block.size() + info.size() + 1);
    input.insert(input.end(), block.view().begin(), block.view().end());
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(counter);
    Bytes t = hmac(alg, prk, input);
    // Temporary copies are wiped; block keeps T(i) for the next round.
    wipe(input);
    block = SecretBytes(t);
    wipe(t);
    const std::size_t take = std::min(n, length - done);
    for (std::size_t i = 0; i < take; ++i) out[done + i] = block[i];
    done += take;
  }
  return out;
}

}  // namespace lumafen
