/*
 * Checks parse_issuer_key_der against a table of hand-built DER inputs, each marked accepted or
 * refused, then checks the values a successful parse yields. Cases are assembled from the der
 * helpers in the fixtures around the OpenSSL-made 2048-bit test key. Each malformed input differs
 * from a valid one in a single point: an exponent, a modulus size or parity, an algorithm
 * identifier, extra bytes, or a non-minimal encoding. HandBuiltMatchesOpenSsl ties the helpers to
 * OpenSSL's own encodings, so the hand-built rows start from real keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/rsa_public_key.h"
#include "crypto/support/rsa_fixtures.h"

namespace lumafen {
namespace {

using namespace test;

// Big-endian exponent bytes with no sign byte, as the parser is expected to return them.
const Bytes kE65537 = {0x01, 0x00, 0x01};

// An odd number of exactly `bits` significant bits; only its size and
// parity matter to the import.
Bytes modulus_of_bits(std::size_t bits) {
  // Rounds bits up to whole bytes with 0x5a filler: 2041 bits gives 256 bytes, 2040 gives 255.
  Bytes n((bits + 7) / 8, 0x5a);
  // Sets only the top significant bit of the first byte: 2041 gives (2040 % 8) = 0, so n[0] =
  // 0x01; 4096 gives 7, so n[0] = 0x80.
  n[0] = static_cast<std::uint8_t>(1u << ((bits - 1) % 8));
  // The filler's last byte becomes 0x5b, so the modulus is odd.
  n.back() |= 1;
  return n;
}

// A TLV whose length is written in `width` bytes, as long form.
Bytes tlv_wide(std::uint8_t tag, BytesView content, std::size_t width) {
  Bytes out{tag, static_cast<std::uint8_t>(0x80 | width)};
  // Counts i down from width-1 to 0 so the length comes out big-endian: content of 3 bytes at
  // width 1 gives 0x81 0x03.
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(content.size() >> (8 * i)));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Takes b by value so callers can append to a copy of a shared encoding.
Bytes plus(Bytes b, std::initializer_list<std::uint8_t> extra) {
  b.insert(b.end(), extra);
  return b;
}

struct Case {
  std::string name;
  Bytes der;
  bool accepted;
};

std::vector<Case> cases() {
  const auto& key = test_rsa_2048();
  // An exactly 2048-bit modulus has its top bit set, so der::integer prefixes 0x00; the "negative
  // modulus" row omits it.
  const Bytes& n = key.n;
  const Bytes pkcs1 = der::pkcs1(n, kE65537);
  const Bytes rsa_alg = der::algorithm(der::kRsaEncryptionOid, der::kNull);
  const Bytes pss_alg = der::algorithm(der::kRsassaPssOid, {});
  const Bytes sha384_alg = der::algorithm(Bytes{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, der::kNull);
  // A full RSASSA-PSS parameter SEQUENCE with explicit [0] hash, [1] mask generation and [2] salt
  // length fields, used to show that PSS is accepted only without parameters.
  const Bytes pss_params = der::tlv(
      0x30, concat({der::tlv(0xa0, sha384_alg),
                    der::tlv(0xa1, der::algorithm(Bytes{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08},
                                                  sha384_alg)),
                    der::tlv(0xa2, Bytes{0x02, 0x01, 0x30})}));
  // The BIT STRING's unused-bits count of zero, for rows that build the SubjectPublicKeyInfo
  // without der::spki.
  const Bytes zero_bits{0x00};
  Bytes oversized = der::spki(rsa_alg, der::pkcs1(modulus_of_bits(4096), kE65537));
  // resize appends zero bytes after the valid 4096-bit key until the input is one byte past the
  // limit.
  oversized.resize(MAX_ISSUER_KEY_DER + 1);

  // Read together, the rows place the accepted modulus between 2041 and 4096 bits and accept
  // exponents 3 and 65537 while refusing 1, 17 and 65539. The even-modulus rows replace the last
  // byte with 0x02, which keeps the length unchanged.
  std::vector<Case> c = {
      {"OpenSSL SubjectPublicKeyInfo", key.spki_der, true},
      {"OpenSSL bare RSAPublicKey", key.pkcs1_der, true},
      {"rsaEncryption with NULL", der::spki(rsa_alg, pkcs1), true},
      {"id-RSASSA-PSS without parameters", der::spki(pss_alg, pkcs1), true},
      {"bare RSAPublicKey", pkcs1, true},
      {"exponent 3", der::pkcs1(n, Bytes{0x03}), true},
      {"exponent 17", der::pkcs1(n, Bytes{0x11}), false},
      {"exponent 1", der::pkcs1(n, Bytes{0x01}), false},
      {"exponent 65539", der::pkcs1(n, Bytes{0x01, 0x00, 0x03}), false},
      {"even modulus", der::pkcs1(plus(Bytes(n.begin(), n.end() - 1), {0x02}), kE65537), false},
      {"even modulus in SubjectPublicKeyInfo",
       der::spki(rsa_alg, der::pkcs1(plus(Bytes(n.begin(), n.end() - 1), {0x02}), kE65537)), false},
      {"1024-bit modulus", der::pkcs1(modulus_of_bits(1024), kE65537), false},
      {"2040-bit modulus", der::pkcs1(modulus_of_bits(2040), kE65537), false},
      {"2041-bit modulus", der::pkcs1(modulus_of_bits(2041), kE65537), true},
      {"4096-bit modulus", der::spki(rsa_alg, der::pkcs1(modulus_of_bits(4096), kE65537)), true},
      {"4104-bit modulus", der::pkcs1(modulus_of_bits(4104), kE65537), false},
      {"rsaEncryption without parameters", der::spki(der::algorithm(der::kRsaEncryptionOid, {}), pkcs1), false},
      {"rsaEncryption with empty SEQUENCE", der::spki(der::algorithm(der::kRsaEncryptionOid, Bytes{0x30, 0x00}), pkcs1),
       false},
      {"id-RSASSA-PSS with parameters", der::spki(der::algorithm(der::kRsassaPssOid, pss_params), pkcs1), false},
      {"rsaEncryption with a NULL that has content",
       der::spki(der::algorithm(der::kRsaEncryptionOid, Bytes{0x05, 0x01, 0x00}), pkcs1), false},
      {"id-RSASSA-PSS with NULL", der::spki(der::algorithm(der::kRsassaPssOid, der::kNull), pkcs1), false},
      {"ecPublicKey identifier",
       der::spki(der::algorithm(Bytes{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01}, der::kNull), pkcs1), false},
      {"BIT STRING with unused bits",
       der::tlv(0x30, concat({rsa_alg, der::tlv(0x03, concat({Bytes{0x01}, pkcs1}))})), false},
      {"empty input", {}, false},
      {"SET in place of SEQUENCE", der::tlv(0x31, concat({der::integer(n), der::integer(kE65537)})), false},
      // One byte too many at each level.
      {"trailing byte after SubjectPublicKeyInfo", plus(der::spki(rsa_alg, pkcs1), {0x00}), false},
      {"trailing byte in AlgorithmIdentifier", der::spki(der::algorithm(der::kRsaEncryptionOid, plus(der::kNull, {0x00})), pkcs1),
       false},
      {"trailing byte after the BIT STRING",
       der::tlv(0x30, concat({rsa_alg, der::tlv(0x03, concat({zero_bits, pkcs1})), Bytes{0x00}})), false},
      {"trailing byte inside the BIT STRING", der::spki(rsa_alg, plus(pkcs1, {0x00})), false},
      {"trailing byte inside RSAPublicKey",
       der::tlv(0x30, concat({der::integer(n), der::integer(kE65537), Bytes{0x00}})), false},
      {"trailing byte after bare RSAPublicKey", plus(pkcs1, {0x00}), false},
      // Lengths and INTEGERs not in their shortest form.
      {"outer length in three bytes",
       tlv_wide(0x30, concat({rsa_alg, der::tlv(0x03, concat({zero_bits, pkcs1}))}), 3), false},
      {"RSAPublicKey length in three bytes", tlv_wide(0x30, concat({der::integer(n), der::integer(kE65537)}), 3),
       false},
      {"exponent length in long form", der::tlv(0x30, concat({der::integer(n), tlv_wide(0x02, kE65537, 1)})), false},
      {"NULL length in long form",
       der::spki(der::algorithm(der::kRsaEncryptionOid, Bytes{0x05, 0x81, 0x00}), pkcs1), false},
      {"exponent with a leading zero", der::tlv(0x30, concat({der::integer(n), der::tlv(0x02, Bytes{0x00, 0x01, 0x00, 0x01})})),
       false},
      {"modulus with two leading zeros",
       der::tlv(0x30, concat({der::tlv(0x02, concat({Bytes{0x00, 0x00}, n})), der::integer(kE65537)})), false},
      {"negative modulus", der::tlv(0x30, concat({der::tlv(0x02, n), der::integer(kE65537)})), false},
      // No strict-DER key here reaches 800 bytes (4096 bits take 550), so only
      // the refusal above the limit is visible.
      {"801 bytes", oversized, false},
  };
  // Indefinite form around a complete key.
  c.push_back({"indefinite length around a key", concat({Bytes{0x30, 0x80}, rsa_alg,
                                                          der::tlv(0x03, concat({zero_bits, pkcs1})), Bytes{0, 0}}),
               false});
  // The indefinite-length row wraps valid content in 0x30 0x80 ... 0x00 0x00, which DER forbids.
  return c;
}

// Every refusal must carry the same message, whatever the cause.
TEST(IssuerKeyDer, Table) {
  for (const auto& c : cases()) {
    auto key = parse_issuer_key_der(c.der);
    // The case name labels the failing row in the output.
    EXPECT_EQ(key.has_value(), c.accepted) << c.name;
    if (!key) {
      EXPECT_EQ(key.error().message, "bad issuance key") << c.name;
    }
  }
}

// The byte-for-byte match means the hand-built rows diverge from OpenSSL's encoding only where a
// row alters it on purpose.
TEST(IssuerKeyDer, HandBuiltMatchesOpenSsl) {
  const auto& key = test_rsa_2048();
  EXPECT_EQ(der::spki(der::algorithm(der::kRsaEncryptionOid, der::kNull), der::pkcs1(key.n, key.e)), key.spki_der);
  EXPECT_EQ(der::pkcs1(key.n, key.e), key.pkcs1_der);
}

// The DER of key.n has a 0x00 sign byte, yet the parsed modulus must equal key.n without it.
TEST(IssuerKeyDer, ValuesWithoutSignByte) {
  const auto& key = test_rsa_2048();
  for (const Bytes& der : {key.spki_der, key.pkcs1_der}) {
    auto pk = parse_issuer_key_der(der);
    ASSERT_TRUE(pk);
    EXPECT_EQ(pk->modulus, key.n);
    EXPECT_EQ(pk->exponent, kE65537);
    EXPECT_EQ(pk->modulus_bytes(), 256u);
  }
  auto big = parse_issuer_key_der(der::pkcs1(modulus_of_bits(4096), Bytes{0x03}));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->modulus_bytes(), 512u);
  EXPECT_EQ(big->exponent, Bytes{0x03});
  // A 2041-bit modulus needs no sign byte, since its first byte is 0x01; it still counts as 256
  // bytes, and its first byte is kept rather than stripped.
  auto odd_size = parse_issuer_key_der(der::pkcs1(modulus_of_bits(2041), kE65537));
  ASSERT_TRUE(odd_size);
  EXPECT_EQ(odd_size->modulus_bytes(), 256u);
  EXPECT_EQ(odd_size->modulus.front(), 0x01);
}

}  // namespace
}  // namespace lumafen
