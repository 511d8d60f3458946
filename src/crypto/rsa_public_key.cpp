/*
 * Imports an RSA issuer public key from DER, either a SubjectPublicKeyInfo that wraps a PKCS#1
 * RSAPublicKey or the bare RSAPublicKey. der_element reads one tagged element and hands its
 * content out as a sub-reader, and der_unsigned builds on it for INTEGERs. The two readers nest
 * these calls and require each level to be consumed exactly. parse_issuer_key_der then applies the
 * size, parity and exponent rules to the integers read.
 */
#include "crypto/rsa_public_key.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/reader.h"

namespace lumafen {

namespace {

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagNull = 0x05;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;

// 1.2.840.113549.1.1.1 and 1.2.840.113549.1.1.10.
constexpr std::array<std::uint8_t, 9> kRsaEncryption = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr std::array<std::uint8_t, 9> kRsassaPss = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a};

// One DER element with the given single-byte tag. Lengths must be definite
// and minimal; four length bytes are far more than any key here needs.
bool der_element(Reader& in, std::uint8_t tag, Reader& content) {
  // Works on a copy and writes it back only on success, so a failed read leaves the caller's
  // reader where it was, free to try another reading.
  Reader r = in;
  std::uint8_t t = 0, first = 0;
  if (!r.u8(t) || t != tag || !r.u8(first)) return false;
  std::size_t len = first;
  // Long form: the low seven bits count the length bytes that follow.
  if (first & 0x80) {
    const std::size_t n = first & 0x7f;
    if (n == 0 || n > 4) return false;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t b = 0;
      if (!r.u8(b)) return false;
      // A leading zero length byte would make the encoding longer than needed.
      if (i == 0 && b == 0) return false;
      len = (len << 8) | b;
    }
    // Lengths below 0x80 must use the short form, so 0x81 0x05 is refused.
    if (len < 0x80) return false;
  }
  if (!r.sub(len, content)) return false;
  in = r;
  return true;
}

// A minimal, non-negative INTEGER, returned without its sign byte.
bool der_unsigned(Reader& in, Bytes& out) {
  Reader c;
  if (!der_element(in, kTagInteger, c) || c.empty()) return false;
  BytesView v = c.rest();
  // A set top bit would make the INTEGER negative.
  if (v[0] & 0x80) return false;
  // A 0x00 prefix is allowed only where it stops a set top bit from reading as negative: 00 c5 is
  // returned as c5, but 00 05 is refused.
  if (v.size() > 1 && v[0] == 0x00) {
    if (!(v[1] & 0x80)) return false;
    v = v.subspan(1);
  }
  out.assign(v.begin(), v.end());
  return true;
}

// Byte-wise comparison that also requires equal lengths.
bool equals(BytesView a, BytesView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
bool read_pkcs1(BytesView der, RsaPublicKey& key) {
  Reader in(der), seq;
  // The outer SEQUENCE must cover all of der, with nothing after it.
  if (!der_element(in, kTagSequence, seq) || !in.empty()) return false;
  if (!der_unsigned(seq, key.modulus) || !der_unsigned(seq, key.exponent) || !seq.empty()) return false;
  return true;
}

// SubjectPublicKeyInfo ::= SEQUENCE { AlgorithmIdentifier, BIT STRING }
bool read_spki(BytesView der, RsaPublicKey& key) {
  Reader in(der), spki, alg, oid, bits;
  if (!der_element(in, kTagSequence, spki) || !in.empty()) return false;
  if (!der_element(spki, kTagSequence, alg) || !der_element(alg, kTagOid, oid)) return false;
  if (equals(oid.rest(), kRsaEncryption)) {
    Reader null;
    // rsaEncryption requires explicit NULL parameters with empty content.
    if (!der_element(alg, kTagNull, null) || !null.empty()) return false;
  } else if (!equals(oid.rest(), kRsassaPss)) {
    return false;
  }
  // For id-RSASSA-PSS nothing may follow the OID, so any parameters are refused.
  if (!alg.empty()) return false;
  std::uint8_t unused = 0;
  // The first BIT STRING content byte counts unused bits and must be zero; the remaining bytes are
  // the PKCS#1 key.
  if (!der_element(spki, kTagBitString, bits) || !spki.empty() || !bits.u8(unused) || unused != 0) return false;
  return read_pkcs1(bits.rest(), key);
}

bool exponent_allowed(BytesView e) {
  static constexpr std::array<std::uint8_t, 1> k3 = {0x03};
  static constexpr std::array<std::uint8_t, 3> k65537 = {0x01, 0x00, 0x01};
  // Compares canonical big-endian bytes, so 65537 matches only as exactly 01 00 01.
  return equals(e, k3) || equals(e, k65537);
}

}  // namespace

CryptoResult<RsaPublicKey> parse_issuer_key_der(BytesView der) {
  if (der.size() > MAX_ISSUER_KEY_DER) return crypto_fail("bad issuance key");
  RsaPublicKey key;
  // SubjectPublicKeyInfo is tried first. When it fails, the same bytes are read as PKCS#1, which
  // overwrites any field the first attempt had already set.
  if (!read_spki(der, key) && !read_pkcs1(der, key)) return crypto_fail("bad issuance key");
  // The INTEGER reading left no leading zero, so the size is the modulus's
  // bit length in whole bytes.
  const std::size_t k = key.modulus.size();
  // Both bounds apply to whole bytes. Parity is the low bit of the last big-endian byte.
  if (k < kRsaMinModulusBytes || k > kRsaMaxModulusBytes || (key.modulus.back() & 1) == 0)
    return crypto_fail("bad issuance key");
  if (!exponent_allowed(key.exponent)) return crypto_fail("bad issuance key");
  return key;
}

}  // namespace lumafen
