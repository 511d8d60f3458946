#pragma once
// Owning handles for OpenSSL big numbers; every number is wiped when freed.
#include <openssl/bn.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "common/bytes.h"

namespace lumafen {

struct BnClearFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnMontFree {
  void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};
using Bn = std::unique_ptr<BIGNUM, BnClearFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using BnMont = std::unique_ptr<BN_MONT_CTX, BnMontFree>;

inline Bn bn_new() { return Bn(BN_new()); }

// Big-endian bytes to a non-negative number; null only when out of memory.
inline Bn bn_from(BytesView b) {
  return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// The number as exactly len big-endian bytes; nothing if it does not fit.
inline std::optional<Bytes> bn_to(const BIGNUM* v, std::size_t len) {
  Bytes out(len);
  if (BN_bn2binpad(v, out.data(), static_cast<int>(len)) < 0) return std::nullopt;
  return out;
}

}  // namespace lumafen
