/*
 * Builds the byte strings that the labelled operations feed to the suite's hash, KDF, signature
 * and HPKE calls. labelled_pair writes the prefixed label and one more field as two
 * variable-length opaques. expand_with_label puts a uint16 length in front of that pair, while
 * signing and HPKE use the pair alone as the content or the info. The reference hashes encode
 * their own pair and add no prefix.
 */
#include "mls/secrets/mls_crypto.h"

#include "common/writer.h"

namespace lumafen::mls {

Result<const CipherSuite*> suite_for(CipherSuiteId id) {
  const CipherSuite* suite = find_cipher_suite(id);
  // A null from the registry becomes an invalid-input error, so callers never receive a null
  // suite.
  if (suite == nullptr) return fail(Errc::invalid, "unknown cipher suite");
  return suite;
}

namespace {

constexpr std::string_view label_prefix = "MLS 1.0 ";

// struct { opaque label<V>; opaque second<V>; } with the prefixed label.
CryptoResult<Bytes> labelled_pair(std::string_view label, BytesView second) {
  Writer w;
  // The length written covers prefix and label together, and the two follow back to back, so they
  // read as one opaque field; for example, label "joiner" gives a length of 14.
  if (!w.varint(label_prefix.size() + label.size())) return crypto_fail("label too long");
  w.bytes(as_bytes(label_prefix));
  w.bytes(as_bytes(label));
  if (!w.varint_bytes(second)) return crypto_fail("labelled content too long");
  return w.take();
}

}  // namespace

CryptoResult<Bytes> ref_hash(const CipherSuite& suite, std::string_view label, BytesView value) {
  Writer w;
  // Both label and value are length-prefixed. The label is used exactly as given, so the callers
  // below pass the full prefixed string.
  if (!w.varint_bytes(as_bytes(label)) || !w.varint_bytes(value)) return crypto_fail("reference input too long");
  return suite.hash(w.data());
}

CryptoResult<Bytes> make_key_package_ref(const CipherSuite& suite, BytesView key_package) {
  return ref_hash(suite, "MLS 1.0 KeyPackage Reference", key_package);
}

CryptoResult<Bytes> make_proposal_ref(const CipherSuite& suite, BytesView authenticated_content) {
  return ref_hash(suite, "MLS 1.0 Proposal Reference", authenticated_content);
}

CryptoResult<SecretBytes> expand_with_label(const CipherSuite& suite, BytesView secret, std::string_view label,
                                            BytesView context, std::size_t length) {
  // The length must fit the uint16 field written next, so 65536 or more is refused before anything
  // is encoded.
  if (length > 0xffff) return crypto_fail("expand length too large");
  Writer w;
  w.u16(static_cast<std::uint16_t>(length));
  auto rest = labelled_pair(label, context);
  if (!rest) return std::unexpected(rest.error());
  w.bytes(*rest);
  // The KDF is asked for exactly the `length` written into the label, so the two cannot disagree.
  return suite.kdf_expand(secret, w.data(), length);
}

CryptoResult<SecretBytes> derive_secret(const CipherSuite& suite, BytesView secret, std::string_view label) {
  return expand_with_label(suite, secret, label, {}, suite.kdf_length());
}

CryptoResult<SecretBytes> derive_tree_secret(const CipherSuite& suite, BytesView secret, std::string_view label,
                                             std::uint32_t generation, std::size_t length) {
  Writer w;
  // Generation 1, for example, becomes the four context bytes 00 00 00 01.
  w.u32(generation);
  return expand_with_label(suite, secret, label, w.data(), length);
}

CryptoResult<Bytes> sign_with_label(const CipherSuite& suite, BytesView signature_key, std::string_view label,
                                    BytesView content) {
  auto tbs = labelled_pair(label, content);
  if (!tbs) return tbs;
  return suite.sign(signature_key, *tbs);
}

bool verify_with_label(const CipherSuite& suite, BytesView verification_key, std::string_view label,
                       BytesView content, BytesView signature) {
  auto tbs = labelled_pair(label, content);
  // A label or content too long to encode counts as a failed verification, not an error.
  return tbs && suite.verify(verification_key, *tbs, signature);
}

CryptoResult<HpkeSealed> encrypt_with_label(const CipherSuite& suite, BytesView public_key, std::string_view label,
                                            BytesView context, BytesView plaintext, RandomSource& rng) {
  auto info = labelled_pair(label, context);
  if (!info) return std::unexpected(info.error());
  // The empty argument is the associated data. decrypt_with_label also passes it empty and builds
  // info the same way, so label and context must match on both sides.
  return suite.hpke_seal(public_key, *info, {}, plaintext, rng);
}

CryptoResult<Bytes> decrypt_with_label(const CipherSuite& suite, BytesView private_key, std::string_view label,
                                       BytesView context, BytesView kem_output, BytesView ciphertext) {
  auto info = labelled_pair(label, context);
  if (!info) return info;
  return suite.hpke_open(private_key, kem_output, *info, {}, ciphertext);
}

SecretBytes zero_secret(const CipherSuite& suite) { return SecretBytes(suite.kdf_length()); }

}  // namespace lumafen::mls
