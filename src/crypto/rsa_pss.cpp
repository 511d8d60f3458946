/*
 * Builds and checks EMSA-PSS encoded messages, with SHA-384 as both the message hash and the MGF1
 * hash. encode hashes the message, then hashes eight zero bytes, that hash and the salt to get H,
 * and lays out the masked DB followed by H and 0xbc. verify removes the same MGF1 mask, checks the
 * padding and separator, and recomputes H from the salt it recovers. Both derive the encoded
 * length from em_bits the same way, so the caller must pass the same em_bits to each.
 */
#include "crypto/rsa_pss.h"

#include "common/secret.h"
#include "crypto/hash.h"

namespace lumafen::rsa_pss {

namespace {

// Bytes needed to hold em_bits bits, rounded up: 4095 bits give 512 bytes.
std::size_t em_len_of(std::size_t em_bits) { return (em_bits + 7) / 8; }

// The bits of the first byte above em_bits.
std::uint8_t top_mask(std::size_t em_bits) {
  // Counts the spare high bits of the first byte and returns the mask of the bits it may keep:
  // em_bits 4095 gives em_len 512, unused 1 and mask 0x7f, while a multiple of eight gives 0xff.
  const std::size_t unused = 8 * em_len_of(em_bits) - em_bits;
  return static_cast<std::uint8_t>(0xff >> unused);
}

// M' is eight zero bytes, then the message hash, then the salt; its SHA-384 is the H that both
// encode and verify compare.
Bytes salted_hash(BytesView m_hash, BytesView salt) {
  static constexpr std::uint8_t zeros[8] = {};
  return sha384(concat({zeros, m_hash, salt}));
}

}  // namespace

Bytes mgf1(BytesView seed, std::size_t length) {
  Bytes out;
  out.reserve(length + kHashSize);
  Bytes block(seed.begin(), seed.end());
  block.resize(seed.size() + 4);
  // A big-endian 32-bit counter follows the seed in each block, and whole 48-byte digests are
  // appended until length is reached; length 100 takes three blocks and the last 44 bytes are cut
  // off.
  for (std::uint32_t counter = 0; out.size() < length; ++counter) {
    for (int i = 0; i < 4; ++i) block[seed.size() + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
    const Bytes t = sha384(block);
    out.insert(out.end(), t.begin(), t.end());
  }
  out.resize(length);
  return out;
}

std::optional<Bytes> encode(BytesView message, std::size_t em_bits, BytesView salt) {
  const std::size_t em_len = em_len_of(em_bits);
  if (salt.size() != kSaltSize || em_len < kHashSize + kSaltSize + 2) return std::nullopt;
  const Bytes m_hash = sha384(message);
  const Bytes h = salted_hash(m_hash, salt);
  // DB = PS || 0x01 || salt, masked in place.
  const std::size_t db_len = em_len - kHashSize - 1;
  Bytes em = mgf1(h, db_len);
  // Index of the 0x01 separator. DB is zero padding, then 0x01, then the 48-byte salt, so em_len
  // 512 gives db_len 463 and the separator at 414. em starts as the bare mask, so XORing in 0x01
  // and the salt produces masked DB, and the padding positions keep the mask unchanged.
  const std::size_t one = db_len - kSaltSize - 1;
  em[one] ^= 0x01;
  for (std::size_t i = 0; i < kSaltSize; ++i) em[one + 1 + i] ^= salt[i];
  // Clearing the bits above em_bits keeps the encoded integer below 2^em_bits.
  em[0] &= top_mask(em_bits);
  em.insert(em.end(), h.begin(), h.end());
  em.push_back(0xbc);
  return em;
}

bool verify(BytesView message, BytesView em, std::size_t em_bits) {
  const std::size_t em_len = em_len_of(em_bits);
  if (em.size() != em_len || em_len < kHashSize + kSaltSize + 2) return false;
  if (em[em_len - 1] != 0xbc) return false;
  const std::size_t db_len = em_len - kHashSize - 1;
  const BytesView masked_db = em.first(db_len);
  const BytesView h = em.subspan(db_len, kHashSize);
  // The encoder always cleared these bits, so a masked first byte with any of them set cannot be a
  // valid encoding.
  if (masked_db[0] & ~top_mask(em_bits)) return false;
  Bytes db = mgf1(h, db_len);
  for (std::size_t i = 0; i < db_len; ++i) db[i] ^= masked_db[i];
  // The mask may have set the top bits, so they are cleared again before the padding is checked as
  // all zero.
  db[0] &= top_mask(em_bits);
  const std::size_t one = db_len - kSaltSize - 1;
  for (std::size_t i = 0; i < one; ++i)
    if (db[i] != 0) return false;
  if (db[one] != 0x01) return false;
  const Bytes h2 = salted_hash(sha384(message), BytesView(db).subspan(one + 1));
  return equal_ct(h, h2);
}

}  // namespace lumafen::rsa_pss
