/*
 * Checks the SHA-3 and SHAKE code against known digests of empty input and against OpenSSL for
 * lengths near each sponge rate. It also checks that absorbing and squeezing SHAKE128 in uneven
 * pieces gives the same stream as a one-shot call.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "crypto/keccak.h"

namespace lumafen {
namespace {

// Reference digest from OpenSSL's EVP interface. XOFs are squeezed to out_len, while fixed digests
// write their own length, so for those out_len must equal it.
Bytes openssl_digest(const EVP_MD* md, BytesView data, std::size_t out_len) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Bytes out(out_len);
  EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx, data.data(), data.size()), 1);
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF)
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
  else
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), nullptr), 1);
  EVP_MD_CTX_free(ctx);
  return out;
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

TEST(Keccak, EmptyInputKnownAnswers) {
  EXPECT_EQ(hex_encode(sha3_256({})), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  EXPECT_EQ(hex_encode(shake128({}, 16)), "7f9c2ba4e88f827d616045507605853e");
}

// Lengths around every rate (72, 136, 168) and several blocks, against OpenSSL.
TEST(Keccak, MatchesOpenSsl) {
  for (std::size_t n : {0, 1, 7, 8, 9, 71, 72, 73, 135, 136, 137, 167, 168, 169, 335, 336, 1000, 1184}) {
    const Bytes in = pattern(n);
    SCOPED_TRACE(n);
    EXPECT_EQ(sha3_256(in), openssl_digest(EVP_sha3_256(), in, 32));
    EXPECT_EQ(sha3_512(in), openssl_digest(EVP_sha3_512(), in, 64));
    // 600 and 300 bytes exceed one SHAKE block, so squeezing needs several permutations.
    EXPECT_EQ(shake128(in, 600), openssl_digest(EVP_shake128(), in, 600));
    EXPECT_EQ(shake256(in, 300), openssl_digest(EVP_shake256(), in, 300));
  }
}

// Absorbing and squeezing in uneven pieces gives the one-shot stream.
TEST(Keccak, IncrementalAbsorbAndSqueeze) {
  const Bytes in = pattern(500);
  const Bytes want = openssl_digest(EVP_shake128(), in, 1000);
  Shake128 x;
  std::size_t off = 0;
  // The pieces total 385 bytes, and the 160- and 200-byte pieces each cross a 168-byte block
  // boundary partway through; the remaining 115 bytes are absorbed after the loop.
  for (std::size_t step : {1, 3, 8, 13, 160, 200}) {
    x.absorb(BytesView(in).subspan(off, step));
    off += step;
  }
  x.absorb(BytesView(in).subspan(off));
  Bytes got;
  // The pieces total 1000 bytes, the length of want; 3 + 165 ends exactly at one 168-byte block,
  // and the next pieces start mid-block.
  for (std::size_t step : {3, 165, 1, 168, 500, 163}) {
    Bytes part(step);
    x.squeeze(part);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace lumafen
