/*
 * Seals the session's storage into the state file and opens it again. The file is a fixed-length
 * header (magic, version, KDF parameters, salt, nonce), followed by the XChaCha20-Poly1305
 * ciphertext of the encoded storage with its tag. The header is passed as associated data, so a
 * change to any header byte makes opening fail. Both write_store overloads encode their input and
 * hand it to seal_and_write. read_store parses the header, derives the key from the passphrase
 * with the stored salt and parameters, and decrypts.
 */
#include "session/state_file.h"

#include <sodium.h>

#include <algorithm>

#include "common/reader.h"
#include "common/writer.h"
#include "session/chacha_rng.h"
#include "session/file_io.h"
#include "session/provider.h"

namespace lumafen {

namespace {

Status seal_and_write(const SecretBytes& plain, const SecretBytes& store_key,
                      const KdfParams& kdf, BytesView salt,
                      const std::filesystem::path& state_path) {
  // Rejects input the cipher cannot take, a key of the wrong size, and a salt whose length differs
  // from the header's salt field.
  if (plain.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX ||
      store_key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES ||
      salt.size() != STORE_SALT_LEN)
    return fail(Error::crypto("sealing failed"));

  StoreHeader h;
  h.kdf = kdf;
  std::copy(salt.begin(), salt.end(), h.salt.begin());
  // A new nonce is drawn for every write, while the key and salt stay those of the session.
  process_rng().fill(h.nonce);
  const Bytes header = encode_store_header(h);

  Bytes file(STORE_HEADER_LEN + plain.size() + STORE_TAG_LEN);
  std::copy(header.begin(), header.end(), file.begin());
  unsigned long long sealed_len = 0;
  // Encrypts straight into the file buffer after the header. The output must be the plaintext plus
  // exactly one tag, which is what the buffer was sized for.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          file.data() + STORE_HEADER_LEN, &sealed_len, plain.data(), plain.size(), header.data(),
          header.size(), nullptr, h.nonce.data(), store_key.data()) != 0 ||
      sealed_len != plain.size() + STORE_TAG_LEN)
    return fail(Error::crypto("sealing failed"));

  if (!replace_file(state_path, file)) return fail(Error::crypto("cannot write store"));
  return {};
}

}  // namespace

// Field order and widths must match what read_store parses, with the three KDF numbers as
// little-endian 32-bit values.
Bytes encode_store_header(const StoreHeader& h) {
  Writer w;
  w.reserve(STORE_HEADER_LEN);
  w.bytes(h.magic);
  w.u8(h.version);
  w.u32_le(h.kdf.memory_kib);
  w.u32_le(h.kdf.passes);
  w.u32_le(h.kdf.lanes);
  w.bytes(h.salt);
  w.bytes(h.nonce);
  return w.take();
}

Status write_store(const StorageMap& map, const SecretBytes& store_key, const KdfParams& kdf,
                   BytesView salt, const std::filesystem::path& state_path) {
  const SecretBytes plain = encode_store_map(map);
  return seal_and_write(plain, store_key, kdf, salt, state_path);
}

Status write_store(const MlsProvider& provider, const SecretBytes& store_key,
                   const KdfParams& kdf, BytesView salt, const std::filesystem::path& state_path) {
  const SecretBytes plain = provider.encode_storage();
  return seal_and_write(plain, store_key, kdf, salt, state_path);
}

Result<StoreContents> read_store(const std::filesystem::path& state_path,
                                 std::string_view passphrase) {
  auto file = read_whole_file(state_path);
  if (!file) return fail(Error::crypto("cannot read store"));

  Reader r(*file);
  BytesView header, magic, salt, nonce;
  std::uint8_t version = 0;
  KdfParams kdf;
  if (!r.bytes(STORE_HEADER_LEN, header)) return fail(Error::crypto("not a Lumafen store"));
  Reader h(header);
  if (!h.bytes(STORE_MAGIC.size(), magic) || !std::equal(magic.begin(), magic.end(), STORE_MAGIC.begin()))
    return fail(Error::crypto("not a Lumafen store"));
  if (!h.u8(version) || version != STORE_VERSION)
    return fail(Error::crypto("unsupported store version"));
  if (!h.u32_le(kdf.memory_kib) || !h.u32_le(kdf.passes) || !h.u32_le(kdf.lanes) ||
      !h.bytes(STORE_SALT_LEN, salt) || !h.bytes(STORE_NONCE_LEN, nonce))
    return fail(Error::crypto("not a Lumafen store"));

  // The key comes before the length of the rest is looked at.
  auto key = derive_store_key(passphrase, salt, kdf);
  if (!key) return fail(key.error());

  const BytesView sealed = r.rest();
  // A remainder shorter than one tag holds no ciphertext, and the size subtraction below needs at
  // least a tag's length.
  if (sealed.size() < STORE_TAG_LEN) return fail(Error::crypto("store could not be opened"));
  SecretBytes plain(sealed.size() - STORE_TAG_LEN);
  unsigned long long plain_len = 0;
  // Authentication covers the header too, so a wrong passphrase, altered parameters and altered
  // ciphertext all end here with the same message.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, sealed.data(),
                                                 sealed.size(), header.data(), header.size(),
                                                 nonce.data(), key->data()) != 0 ||
      plain_len != plain.size())
    return fail(Error::crypto("store could not be opened"));

  auto map = decode_store_map(plain);
  if (!map) return fail(map.error());
  return StoreContents{std::move(*map), std::move(*key), kdf, to_bytes(salt)};
}

}  // namespace lumafen
