/*
 * Saves and opens the sealed state file. A save builds the header, the encoded map and a zeroed
 * tag space in one buffer, seals the map in place with XChaCha20-Poly1305 using the 76-byte header
 * as associated data, and replaces the file in the directory. Opening splits the file into header
 * fields and the sealed part, then either derives the key from the header's Argon2 parameters and
 * salt or checks them against those of a key derived before, and finally decrypts and decodes the
 * map. Because the header is authenticated, a change to any of its bytes makes the decryption
 * fail.
 */
#include "session/store/state_file.h"

#include <sodium.h>

#include <algorithm>

#include "common/reader.h"
#include "common/writer.h"
#include "session/store/chacha_rng.h"
#include "session/store/file_io.h"
#include "session/store/provider.h"

namespace lumafen {

namespace {

// Header, encoded map and room for the tag in one buffer, the map sealed in
// place: one buffer of the file's size is all a save allocates. Until the
// seal has overwritten it the buffer holds plaintext, and any path that
// leaves before then wipes it.
template <class EncodeMap>
Status seal_and_write(EncodeMap&& encode_map, const SecretBytes& store_key,
                      const KdfParams& kdf, BytesView salt, int dirfd, bool* in_place) {
  // Cleared first so that every early failure reports the old file as still in place.
  if (in_place) *in_place = false;
  if (store_key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES ||
      salt.size() != STORE_SALT_LEN)
    return fail(Error::crypto("sealing failed"));
  StoreHeader h;
  h.kdf = kdf;
  std::copy(salt.begin(), salt.end(), h.salt.begin());
  // Key and salt stay the same across saves, so each save draws a fresh nonce.
  process_rng().fill(h.nonce);

  Writer w;
  w.bytes(encode_store_header(h));
  encode_map(w);
  // Space for the tag, which the in-place encryption writes right after the ciphertext.
  w.zeros(STORE_TAG_LEN);
  Bytes file = w.take();
  struct WipeUnlessSealed {
    Bytes& b;
    bool sealed = false;
    ~WipeUnlessSealed() {
      if (!sealed) wipe(b);
    }
  } guard{file};

  // The encoded map alone. An empty map encodes to 8 bytes, so its file is 76 + 8 + 16 = 100
  // bytes.
  const std::size_t plain_len = file.size() - STORE_MIN_LEN;
  if (plain_len > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX)
    return fail(Error::crypto("sealing failed"));
  std::uint8_t* body = file.data() + STORE_HEADER_LEN;
  unsigned long long sealed_len = 0;
  // Input and output are the same bytes; the header, nonce included, is the associated data.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(body, &sealed_len, body, plain_len, file.data(),
                                                 STORE_HEADER_LEN, nullptr, h.nonce.data(),
                                                 store_key.data()) != 0 ||
      sealed_len != plain_len + STORE_TAG_LEN)
    return fail(Error::crypto("sealing failed"));
  // From here the buffer holds only ciphertext, so leaving without a wipe is fine.
  guard.sealed = true;

  auto replaced = replace_file_at(dirfd, STATE_FILE, file);
  // True as well when the rename happened and only a later step failed, as the error's `renamed`
  // reports.
  if (in_place) *in_place = replaced || replaced.error().renamed;
  if (!replaced) return fail(Error::crypto("cannot write store"));
  return {};
}

// The parts of a state file, as views into its bytes.
struct ParsedStore {
  BytesView header;
  KdfParams kdf;
  BytesView salt;
  BytesView nonce;
  BytesView sealed;
};

// The header is 7 bytes of magic, 1 of version, three 4-byte little-endian parameters, 32 of salt
// and 24 of nonce: 76. A shorter file fails as "not a Lumafen store".
Result<ParsedStore> parse_store(BytesView file) {
  Reader r(file);
  ParsedStore p;
  BytesView magic;
  std::uint8_t version = 0;
  if (!r.bytes(STORE_HEADER_LEN, p.header)) return fail(Error::crypto("not a Lumafen store"));
  Reader h(p.header);
  if (!h.bytes(STORE_MAGIC.size(), magic) || !std::equal(magic.begin(), magic.end(), STORE_MAGIC.begin()))
    return fail(Error::crypto("not a Lumafen store"));
  if (!h.u8(version) || version != STORE_VERSION)
    return fail(Error::crypto("unsupported store version"));
  if (!h.u32_le(p.kdf.memory_kib) || !h.u32_le(p.kdf.passes) || !h.u32_le(p.kdf.lanes) ||
      !h.bytes(STORE_SALT_LEN, p.salt) || !h.bytes(STORE_NONCE_LEN, p.nonce))
    return fail(Error::crypto("not a Lumafen store"));
  // The length of the sealed part is checked in unseal, after the key has been derived.
  p.sealed = r.rest();
  return p;
}

Result<StorageMap> unseal(const ParsedStore& p, const SecretBytes& key) {
  const Error refused = Error::crypto("store could not be opened");
  // Fewer than 16 bytes cannot hold a tag.
  if (p.sealed.size() < STORE_TAG_LEN || key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES)
    return fail(refused);
  SecretBytes plain(p.sealed.size() - STORE_TAG_LEN);
  unsigned long long plain_len = 0;
  // A wrong passphrase and a changed byte both give the same refusal.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, p.sealed.data(),
                                                 p.sealed.size(), p.header.data(), p.header.size(),
                                                 p.nonce.data(), key.data()) != 0 ||
      plain_len != plain.size())
    return fail(refused);
  // A map that decrypts but does not decode fails as "state is corrupt".
  return decode_store_map(plain);
}

}  // namespace

// The field order must match what parse_store reads.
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
                   BytesView salt, int dirfd, bool* in_place) {
  const auto encode = [&](Writer& w) {
    // Reserved after the header is written, so a move of the buffer copies only header bytes,
    // never map plaintext.
    w.reserve(STORE_MIN_LEN + encoded_store_map_size(map));
    write_store_map(w, map);
  };
  return seal_and_write(encode, store_key, kdf, salt, dirfd, in_place);
}

Status write_store(const MlsProvider& provider, const SecretBytes& store_key,
                   const KdfParams& kdf, BytesView salt, int dirfd, bool* in_place) {
  // The storage's read lock is held for the encoding alone.
  const auto encode = [&](Writer& w) {
    // The lock is released before sealing and writing begin.
    provider.read_storage([&](const StorageMap& map) {
      w.reserve(STORE_MIN_LEN + encoded_store_map_size(map));
      write_store_map(w, map);
    });
  };
  return seal_and_write(encode, store_key, kdf, salt, dirfd, in_place);
}

Result<Bytes> read_store_file(int dirfd) {
  auto file = read_file_at(dirfd, STATE_FILE);
  if (!file) return fail(Error::crypto("cannot read store"));
  return std::move(*file);
}

Result<StoreContents> read_store(int dirfd, std::string_view passphrase) {
  auto file = read_store_file(dirfd);
  if (!file) return fail(file.error());
  return open_store(*file, passphrase);
}

Result<StoreContents> open_store(BytesView file, std::string_view passphrase) {
  auto parsed = parse_store(file);
  if (!parsed) return fail(parsed.error());
  // The key comes before the length of the rest is looked at.
  auto key = derive_store_key(passphrase, parsed->salt, parsed->kdf);
  if (!key) return fail(key.error());
  auto map = unseal(*parsed, *key);
  if (!map) return fail(map.error());
  // The key is returned so later saves and reopens need no new derivation; the salt is copied
  // because the parsed views point into `file`.
  return StoreContents{std::move(*map), std::move(*key), parsed->kdf, to_bytes(parsed->salt)};
}

Result<StorageMap> open_store(BytesView file, const SecretBytes& store_key, const KdfParams& kdf,
                              BytesView salt) {
  auto parsed = parse_store(file);
  if (!parsed) return fail(parsed.error());
  // The key is bound to these parameters and this salt; a mismatch is refused like a wrong key,
  // with no derivation.
  if (parsed->kdf != kdf || !std::equal(salt.begin(), salt.end(), parsed->salt.begin(), parsed->salt.end()))
    return fail(Error::crypto("store could not be opened"));
  return unseal(*parsed, store_key);
}

}  // namespace lumafen
