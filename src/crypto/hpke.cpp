/*
 * Implements HPKE base-mode setup and one-shot encryption over any Kem, with every derivation
 * going through labelled HKDF-SHA256. A Suite builds its suite_id and runs the KEM to get a shared
 * secret. key_schedule_base turns that secret and info into a KeySchedule, whose key, base nonce
 * and exporter secret are moved into a SenderContext or RecipientContext. Each context keeps a
 * 64-bit sequence number: current_nonce mixes it into the base nonce, and seal or open advances it
 * only after the AEAD call succeeds. Sender and recipient must therefore handle messages in the
 * same order.
 */
#include "crypto/hpke.h"

#include <limits>
#include <utility>

#include "common/writer.h"
#include "crypto/hash.h"

namespace lumafen::hpke {

namespace {
constexpr std::string_view kVersionLabel = "HPKE-v1";
constexpr std::uint8_t kModeBase = 0x00;
}  // namespace

// The extract input is "HPKE-v1" || suite_id || label || ikm. It is assembled in a SecretBytes
// because ikm is often a shared secret. The salt goes to hkdf_extract unchanged.
SecretBytes labeled_extract(BytesView suite_id, BytesView salt, std::string_view label, BytesView ikm) {
  SecretBytes labeled_ikm;
  labeled_ikm.append(as_bytes(kVersionLabel));
  labeled_ikm.append(suite_id);
  labeled_ikm.append(as_bytes(label));
  labeled_ikm.append(ikm);
  return hkdf_extract(HashAlg::Sha256, salt, labeled_ikm.view());
}

CryptoResult<SecretBytes> labeled_expand(BytesView suite_id, BytesView prk, std::string_view label, BytesView info,
                                         std::size_t length) {
  // The requested length is written as a two-byte prefix, so nothing above 65535 can be encoded.
  // hkdf_expand then applies its own tighter limit of 255 * 32 bytes for SHA-256.
  if (length > 0xFFFF) return crypto_fail("hpke expand length too large");
  // HKDF-Expand's info is u16(length) || "HPKE-v1" || suite_id || label || info. Both sides must
  // build exactly this order, or every derived value differs.
  Writer w;
  w.u16(static_cast<std::uint16_t>(length));
  w.bytes(as_bytes(kVersionLabel));
  w.bytes(suite_id);
  w.bytes(as_bytes(label));
  w.bytes(info);
  return hkdf_expand(HashAlg::Sha256, prk, w.data(), length);
}

// Draws exactly encap_seed_size() random bytes and hands them to the deterministic path. The same
// seed therefore gives the same result from encap and from encap_derand.
CryptoResult<Encapsulation> Kem::encap(BytesView public_key, RandomSource& rng) const {
  SecretBytes seed(encap_seed_size());
  rng.fill(seed.span());
  return encap_derand(public_key, seed.view());
}

// The schedule's key_schedule_context and secret are not kept. seq_ starts at 0 from its member
// initialiser.
Context::Context(AeadAlg aead, Bytes suite_id, KeySchedule&& schedule)
    : aead_(aead),
      suite_id_(std::move(suite_id)),
      key_(std::move(schedule.key)),
      base_nonce_(std::move(schedule.base_nonce)),
      exporter_secret_(std::move(schedule.exporter_secret)) {}

// Exports derive from exporter_secret under the label "sec" and never touch seq_. They can be
// interleaved with seal and open in any order and repeated.
CryptoResult<SecretBytes> Context::export_secret(BytesView exporter_context, std::size_t length) const {
  return labeled_expand(suite_id_, exporter_secret_.view(), "sec", exporter_context, length);
}

CryptoResult<Bytes> Context::current_nonce() const {
  // The last value cannot be used: the counter could not move past it.
  if (seq_ == std::numeric_limits<std::uint64_t>::max()) return crypto_fail("hpke message limit reached");
  Bytes nonce = to_bytes(base_nonce_.view());
  // XORs the sequence number, most significant byte first, into the last 8 bytes of the nonce; the
  // nonce must be at least 8 bytes. Example: seq_ = 258 (0x0102) XORs 0x02 into the last byte and
  // 0x01 into the one before it, while the six zero bytes leave the rest unchanged.
  for (std::size_t i = 0; i < 8; ++i)
    nonce[nonce.size() - 1 - i] ^= static_cast<std::uint8_t>(seq_ >> (8 * i));
  return nonce;
}

CryptoResult<Bytes> SenderContext::seal(BytesView aad, BytesView plaintext) {
  auto nonce = current_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  auto ct = aead_seal(aead_, key_.view(), *nonce, aad, plaintext);
  // The counter moves only on success, so a failed seal does not consume a nonce.
  if (ct) advance();
  return ct;
}

CryptoResult<Bytes> RecipientContext::open(BytesView aad, BytesView ciphertext) {
  auto nonce = current_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  auto pt = aead_open(aead_, key_.view(), *nonce, aad, ciphertext);
  // A failed open, such as a bad tag or a different aad, leaves seq_ unchanged. The next genuine
  // message can still be opened with the expected nonce.
  if (pt) advance();
  return pt;
}

// The AEAD enum's numeric value is written directly as its two-byte id.
Bytes Suite::suite_id() const {
  Writer w;
  w.bytes(as_bytes("HPKE"));
  w.u16(kem_.id());
  w.u16(kKdfHkdfSha256);
  w.u16(static_cast<std::uint16_t>(aead_));
  return w.take();
}

// Base mode has no PSK, so psk_id_hash is the labelled extract of an empty input. The context is
// mode byte || psk_id_hash || info_hash, and the shared secret serves as the salt of the "secret"
// extract.
CryptoResult<KeySchedule> Suite::key_schedule_base(BytesView shared_secret, BytesView info) const {
  const Bytes sid = suite_id();
  KeySchedule ks;
  const SecretBytes psk_id_hash = labeled_extract(sid, {}, "psk_id_hash", {});
  const SecretBytes info_hash = labeled_extract(sid, {}, "info_hash", info);
  Writer w;
  w.u8(kModeBase);
  w.bytes(psk_id_hash.view());
  w.bytes(info_hash.view());
  ks.key_schedule_context = w.take();
  ks.secret = labeled_extract(sid, shared_secret, "secret", {});
  // All three expansions run before any result is checked, and a failure of any one becomes a
  // single generic error.
  auto key = labeled_expand(sid, ks.secret.view(), "key", ks.key_schedule_context, aead_key_size(aead_));
  auto nonce = labeled_expand(sid, ks.secret.view(), "base_nonce", ks.key_schedule_context, aead_nonce_size(aead_));
  // The exporter secret is as long as the hash, 32 bytes.
  auto exp = labeled_expand(sid, ks.secret.view(), "exp", ks.key_schedule_context, hash_size(HashAlg::Sha256));
  if (!key || !nonce || !exp) return crypto_fail("hpke key schedule failed");
  ks.key = std::move(*key);
  ks.base_nonce = std::move(*nonce);
  ks.exporter_secret = std::move(*exp);
  return ks;
}

// Takes the KEM result still wrapped, so both setup_base_s variants share one error path. enc is
// moved out to the caller beside the new context.
CryptoResult<SenderSetup> Suite::sender_from(CryptoResult<Encapsulation> encapsulated, BytesView info) const {
  if (!encapsulated) return std::unexpected(encapsulated.error());
  auto ks = key_schedule_base(encapsulated->shared_secret.view(), info);
  if (!ks) return std::unexpected(ks.error());
  return SenderSetup{std::move(encapsulated->enc), SenderContext(aead_, suite_id(), std::move(*ks))};
}

CryptoResult<SenderSetup> Suite::setup_base_s(BytesView pk_r, BytesView info, RandomSource& rng) const {
  return sender_from(kem_.encap(pk_r, rng), info);
}

CryptoResult<SenderSetup> Suite::setup_base_s_derand(BytesView pk_r, BytesView info, BytesView encap_seed) const {
  return sender_from(kem_.encap_derand(pk_r, encap_seed), info);
}

// The shared secret is recomputed from enc and sk_r. A mismatched info does not fail here: it
// yields a different schedule, so the later open fails on the tag.
CryptoResult<RecipientContext> Suite::setup_base_r(BytesView enc, BytesView sk_r, BytesView info) const {
  auto shared = kem_.decap(enc, sk_r);
  if (!shared) return std::unexpected(shared.error());
  auto ks = key_schedule_base(shared->view(), info);
  if (!ks) return std::unexpected(ks.error());
  return RecipientContext(aead_, suite_id(), std::move(*ks));
}

// Uses a fresh context per call, so its one seal runs at sequence 0, where the nonce equals the
// base nonce.
CryptoResult<HpkeSealed> Suite::seal_base(BytesView pk_r, BytesView info, BytesView aad, BytesView plaintext,
                                          RandomSource& rng) const {
  auto setup = setup_base_s(pk_r, info, rng);
  if (!setup) return std::unexpected(setup.error());
  auto ct = setup->context.seal(aad, plaintext);
  if (!ct) return std::unexpected(ct.error());
  return HpkeSealed{std::move(setup->enc), std::move(*ct)};
}

// Builds a new recipient context each time, so it can only open a message sealed at sequence 0, as
// seal_base produces.
CryptoResult<Bytes> Suite::open_base(BytesView enc, BytesView sk_r, BytesView info, BytesView aad,
                                     BytesView ciphertext) const {
  auto ctx = setup_base_r(enc, sk_r, info);
  if (!ctx) return std::unexpected(ctx.error());
  return ctx->open(aad, ciphertext);
}

}  // namespace lumafen::hpke
