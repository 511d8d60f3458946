#include "crypto/blind_rsa.h"

namespace lumafen::blind_rsa {

CryptoResult<Blinded> blind(const RsaPublicKey&, BytesView, RandomSource&) { return crypto_fail(kInternalError); }

CryptoResult<Bytes> finalize(const RsaPublicKey&, BytesView, BytesView, const Blinded&) {
  return crypto_fail(kInternalError);
}

bool verify(const RsaPublicKey&, BytesView, BytesView) { return false; }

CryptoResult<Blinded> blind_with(const RsaPublicKey&, BytesView, BytesView, BytesView) {
  return crypto_fail(kInternalError);
}

}  // namespace lumafen::blind_rsa
