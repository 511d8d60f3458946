/*
 * Known-answer tests for HKDF-SHA256, X25519 and Ed25519 from their RFCs, plus the refusals this
 * code adds. Those are an HKDF output above its limit, degenerate Ed25519 keys, and an S that is
 * not reduced below the group order. Here an all-zero X25519 result is returned as a value, while
 * the DHKEM tests expect the KEM built on it to refuse such points.
 */
#include <gtest/gtest.h>

#include "common/hex.h"
#include "crypto/curve25519.h"
#include "crypto/hash.h"

namespace lumafen {
namespace {

// Dereferences without a check, so use it only for literals in this file that are valid hex.
Bytes h(std::string_view s) { return *hex_decode(s); }

TEST(Hkdf, Rfc5869Case1) {
  const Bytes ikm(22, 0x0b);
  // The salt and the 22 bytes of 0x0b are the inputs of RFC 5869's first SHA-256 case.
  const auto prk = hkdf_extract(HashAlg::Sha256, h("000102030405060708090a0b0c"), ikm);
  EXPECT_EQ(hex_encode(prk.view()), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  auto okm = hkdf_expand(HashAlg::Sha256, prk.view(), h("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(okm);
  EXPECT_EQ(hex_encode(okm->view()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // One byte past HKDF-SHA256's limit of 255 * 32, so expand fails even with empty info.
  EXPECT_FALSE(hkdf_expand(HashAlg::Sha256, prk.view(), {}, 255 * 32 + 1));
}

TEST(X25519, Rfc7748AndAllZeroResult) {
  auto shared = x25519(h("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"),
                       h("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  ASSERT_TRUE(shared);
  EXPECT_EQ(hex_encode(shared->view()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // An all-zero peer value yields an all-zero result, returned as a full 32-byte value, not as a
  // failure.
  auto zero = x25519(h("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"), Bytes(32, 0));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->view().size(), 32u);
  EXPECT_EQ(hex_encode(zero->view()), std::string(64, '0'));
}

TEST(Ed25519, Rfc8032Test1) {
  const Bytes seed = h("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto pub = ed25519_public_key(seed);
  ASSERT_TRUE(pub);
  EXPECT_EQ(hex_encode(*pub), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Signs the empty message, as RFC 8032 test 1 does; Ed25519 signing is deterministic, so the
  // result must match exactly.
  auto sig = ed25519_sign(seed, {});
  ASSERT_TRUE(sig);
  EXPECT_EQ(hex_encode(*sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
            "d25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519_verify(*pub, {}, *sig));
  (*sig)[0] ^= 1;
  EXPECT_FALSE(ed25519_verify(*pub, {}, *sig));
}

TEST(Ed25519, Rfc8032KeysVerify) {
  struct Case {
    const char* public_key;
    const char* message;
    const char* signature;
  } cases[] = {
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ed25519_verify(h(c.public_key), h(c.message), h(c.signature))) << c.public_key;
    Bytes other = h(c.message);
    // Flipping the top bit of the first message byte must fail with the same key and signature.
    other[0] ^= 0x80;
    EXPECT_FALSE(ed25519_verify(h(c.public_key), other, h(c.signature))) << c.public_key;
  }
}

// With R the identity and S = 0, the verification equation holds for a key
// of small order whenever [k]A is the identity, which these messages give
// (for the identity itself, any message does): a "signature" that anyone can
// make. A key that is not the canonical encoding of its point is no key.
TEST(Ed25519, RefusesDegenerateKeys) {
  // The first 32 bytes are R, little-endian 1, which encodes the identity; the 32 zero bytes after
  // it are S = 0.
  const std::string forged = "01" + std::string(62, '0') + std::string(64, '0');
  const std::pair<const char*, const char*> cases[] = {
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "message 0"},  // y = p+1: the identity
      {"0100000000000000000000000000000000000000000000000000000000000000", "message 0"},  // the identity
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "message 2"},  // order 2
      {"0000000000000000000000000000000000000000000000000000000000000000", "message 0"},  // order 4
      {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", "message 1"},  // order 8
  };
  for (auto [key, message] : cases) EXPECT_FALSE(ed25519_verify(h(key), as_bytes(message), h(forged))) << key;
}

TEST(Ed25519, RefusesAnSAtOrAboveTheGroupOrder) {
  const Bytes pub = h("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  Bytes sig = h("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
                "d25bf5f0595bbe24655141438e7a100b");
  ASSERT_TRUE(ed25519_verify(pub, {}, sig));
  // S + L, little-endian, still fits in 32 bytes and is the same scalar mod L.
  const Bytes order = h("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  // Adds the order to the S half, bytes 32 to 63, byte by byte with carry, little-endian.
  for (std::size_t i = 0; i < 32; ++i) {
    carry += sig[32 + i] + order[i];
    sig[32 + i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  // No carry out means S + L still fits in 32 bytes, so only the range check on S can reject it.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(ed25519_verify(pub, {}, sig));
}

}  // namespace
}  // namespace lumafen
