/*
 * Builds the own key packages, stores them with their private keys, encodes and decodes them, and
 * checks a peer's package. build_key_package signs the leaf first and then the whole package;
 * store_key_package keys the stored entry by the package's reference; validate_key_package repeats
 * a receiver's checks and adds the identity check.
 */
#include "mls/group/key_packages.h"

#include <algorithm>
#include <utility>

#include "crypto/cipher_suite.h"
#include "mls/group/group_record.h"
#include "mls/secrets/mls_crypto.h"
#include "mls/tree/tree_validation.h"
#include "mls/wire/codec.h"

namespace lumafen::mls {

namespace {

// Extension types 1 through 5 count as supported without being listed in a leaf's capabilities, so
// type 3 always passes and type 6 passes only when listed.
bool is_default_extension(ExtensionType t) {
  return static_cast<std::uint16_t>(t) >= 1 && static_cast<std::uint16_t>(t) <= 5;
}

}  // namespace

Result<BuiltKeyPackage> build_key_package(CipherSuiteId suite_id, const LeafParameters& leaf, const SignerRef& signer,
                                          RandomSource& rng) {
  auto suite = suite_for(suite_id);
  if (!suite) return std::unexpected(std::move(suite).error());
  if (signer.signature_scheme != SIGNATURE_SCHEME_ED25519) {
    return fail(Errc::invalid, "the signer's scheme is not Ed25519");
  }
  // Two separate generations give the init key and the leaf's encryption key, which
  // validate_key_package requires to differ.
  auto init = (*suite)->hpke_generate_key_pair(rng);
  if (!init) return crypto_failure(init.error());
  auto encryption = (*suite)->hpke_generate_key_pair(rng);
  if (!encryption) return crypto_failure(encryption.error());

  BuiltKeyPackage out;
  KeyPackage& kp = out.key_package;
  kp.cipher_suite = suite_id;
  kp.init_key = init->public_key;
  LeafNode& node = kp.leaf_node;
  node.encryption_key = encryption->public_key;
  node.signature_key = leaf.signature_key;
  node.credential = leaf.credential;
  node.capabilities = leaf.capabilities;
  node.leaf_node_source = LeafNodeSource::key_package;
  node.lifetime = leaf.lifetime;
  node.extensions = leaf.extensions;
  // The leaf is signed with no group id and leaf index 0, since a key-package leaf is bound to no
  // group. Its signature must be set before key_package_tbs runs, because the package's signed
  // content includes the whole leaf.
  auto leaf_tbs = leaf_node_tbs(node, {}, 0);
  if (!leaf_tbs) return std::unexpected(std::move(leaf_tbs).error());
  auto leaf_sig = sign_with_label(**suite, signer.private_key, "LeafNodeTBS", *leaf_tbs);
  if (!leaf_sig) return crypto_failure(leaf_sig.error());
  node.signature = std::move(*leaf_sig);

  auto tbs = key_package_tbs(kp);
  if (!tbs) return std::unexpected(std::move(tbs).error());
  auto sig = sign_with_label(**suite, signer.private_key, "KeyPackageTBS", *tbs);
  if (!sig) return crypto_failure(sig.error());
  kp.signature = std::move(*sig);
  out.init_private_key = std::move(init->private_key);
  out.encryption_private_key = std::move(encryption->private_key);
  return out;
}

Result<Bytes> store_key_package(Storage& storage, const BuiltKeyPackage& built) {
  auto suite = suite_for(built.key_package.cipher_suite);
  if (!suite) return std::unexpected(std::move(suite).error());
  auto encoded = serialize(built.key_package);
  if (!encoded) return std::unexpected(std::move(encoded).error());
  // The reference is derived from the serialized package, the same encoding encode_key_package
  // yields, so a peer holding those bytes gets the same storage key.
  auto ref = make_key_package_ref(**suite, *encoded);
  if (!ref) return crypto_failure(ref.error());
  auto record = encode_key_package_record(
      KeyPackageEntry{built.key_package, built.init_private_key, built.encryption_private_key});
  if (!record) return std::unexpected(std::move(record).error());
  Bytes key = key_package_record_key(*ref);
  // The entry is written in one exclusive storage transaction; key and record are moved into it,
  // so the reference is returned from the separate ref value.
  storage.write([&](StorageWriter& w) { w.put(std::move(key), std::move(*record)); });
  return std::move(*ref);
}

Result<Bytes> encode_key_package(const KeyPackage& key_package) { return serialize(key_package); }

Result<KeyPackage> decode_key_package(BytesView bytes) { return deserialize<KeyPackage>(bytes); }

Status validate_key_package(const KeyPackage& kp, CipherSuiteId group_suite, BytesView expected_identity,
                            std::uint64_t now) {
  if (kp.version != ProtocolVersion::mls10) return fail(Errc::invalid, "key package of another version");
  if (kp.cipher_suite != group_suite) return fail(Errc::invalid, "key package of another cipher suite");
  auto suite = suite_for(kp.cipher_suite);
  if (!suite) return std::unexpected(std::move(suite).error());

  auto tbs = key_package_tbs(kp);
  if (!tbs) return std::unexpected(std::move(tbs).error());
  // The package signature is checked with the leaf's own signature key before the leaf itself is
  // examined.
  if (!verify_with_label(**suite, kp.leaf_node.signature_key, "KeyPackageTBS", *tbs, kp.signature)) {
    return fail(Errc::invalid, "key package signature does not verify");
  }
  // Here `now` is passed, so the leaf's lifetime is checked; the Add checks in proposal validation
  // pass no clock.
  LF_MLS_TRY(validate_leaf_node(**suite, kp.leaf_node, {}, 0, {},
                                LeafNodeRules{LeafNodeSource::key_package, now}));
  if (kp.init_key == kp.leaf_node.encryption_key) {
    return fail(Errc::invalid, "init key equals the leaf's encryption key");
  }
  // Each package-level extension must be of type 1 to 5 or appear in the leaf's capabilities; with
  // an empty capabilities list only those five types pass.
  const auto& listed = kp.leaf_node.capabilities.extensions;
  for (const Extension& ext : kp.extensions) {
    if (!is_default_extension(ext.extension_type) && std::ranges::find(listed, ext.extension_type) == listed.end()) {
      return fail(Errc::invalid, "key package carries an extension its leaf does not support");
    }
  }
  const Credential& credential = kp.leaf_node.credential;
  if (credential.credential_type != CredentialType::basic) return fail(Errc::invalid, "credential is not basic");
  // ranges::equal compares length as well as bytes, so a mere prefix of the expected identity
  // fails.
  if (!std::ranges::equal(credential.identity, expected_identity)) {
    return fail(Errc::invalid, "credential names another identity");
  }
  return ok();
}

}  // namespace lumafen::mls
