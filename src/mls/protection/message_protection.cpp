/*
 * Signs and verifies framed content, and wraps authenticated content into a public or a private
 * message and back. Every entry point first runs check_sender_may_send, and both unprotect paths
 * also require the message's group id and epoch to equal the context's. The public path adds a
 * membership tag for member senders and checks that tag before the signature. The private path
 * seals content, auth data and zero padding under the sender's ratchet key, then seals the sender
 * data under a key drawn from that ciphertext. Unpacking runs in the reverse order, and the secret
 * tree is replaced only after the signature verifies.
 */
#include "mls/protection/message_protection.h"

#include <array>
#include <string>
#include <utility>

#include "common/secret.h"
#include "crypto/aead.h"
#include "mls/secrets/key_schedule.h"
#include "mls/secrets/mls_crypto.h"
#include "mls/wire/private_message_content.h"
#include "mls/wire/sender_data.h"

namespace lumafen::mls {

namespace {

// sign_framed_content and verify_over both pass this label, so a signature made here verifies only
// under the same label.
constexpr std::string_view kContentLabel = "FramedContentTBS";


// Which contents each kind of sender may send.
Status check_sender_may_send(const FramedContent& content) {
  const ContentType type = content.content_type();
  switch (content.sender.sender_type) {
    case SenderType::member:
      return ok();
    case SenderType::external:
      if (type == ContentType::proposal) return ok();
      return fail(Errc::invalid, "an external sender may only send proposals");
    case SenderType::new_member_proposal:
      // The && short-circuit matters: std::get<Proposal> is reached only once the content type is
      // known to be a proposal, so it cannot throw bad_variant_access for a commit or application
      // body.
      if (type == ContentType::proposal &&
          std::get<Proposal>(content.content).proposal_type() == ProposalType::add) {
        return ok();
      }
      return fail(Errc::invalid, "a new member may only propose to add itself");
    case SenderType::new_member_commit:
      if (type == ContentType::commit) return ok();
      return fail(Errc::invalid, "a new member joining by commit may only send a commit");
  }
  // Reached only for a sender_type value outside the four cases above, since every listed case
  // returns.
  return fail(Errc::unknown_value, "sender type");
}

// An exact match is required, so a message from the epoch before or the epoch after the context's
// is refused with Errc::invalid.
Status check_epoch(const Bytes& group_id, std::uint64_t epoch, const GroupContext& context) {
  if (group_id != context.group_id) return fail(Errc::invalid, "message for another group");
  if (epoch != context.epoch) return fail(Errc::invalid, "message for another epoch");
  return ok();
}

// Both callers pass to-be-signed bytes that were already built with the group context, so this
// only checks the signature under the shared label.
Status verify_over(const CipherSuite& suite, BytesView tbs, const FramedContentAuthData& auth,
                   BytesView signature_public_key) {
  if (!verify_with_label(suite, signature_public_key, kContentLabel, tbs, auth.signature)) {
    return fail(Errc::invalid, "content signature does not verify");
  }
  return ok();
}

// Proposals and commits both map to the handshake ratchet. Sender and receiver use this same
// mapping, so both draw the key from the same ratchet of the leaf.
RatchetType ratchet_for(ContentType type) {
  return type == ContentType::application ? RatchetType::application : RatchetType::handshake;
}

// The ratchet nonce with the reuse guard XORed into its first bytes.
SecretBytes guarded_nonce(const SecretBytes& nonce, const std::array<std::uint8_t, 4>& guard) {
  // The copy leaves the ratchet's stored nonce untouched, so one ratchet nonce can be combined
  // with a different guard for each message.
  SecretBytes out(nonce.view());
  // Both bounds are checked: with a 4-byte guard and a 12-byte nonce only bytes 0 to 3 change,
  // while a nonce shorter than the guard changes only its own bytes.
  for (std::size_t i = 0; i < guard.size() && i < out.size(); ++i) out[i] ^= guard[i];
  return out;
}

}  // namespace

Result<AuthenticatedContent> sign_framed_content(const CipherSuite& suite, WireFormat wire_format,
                                                 FramedContent content, BytesView signature_private_key,
                                                 const GroupContext& context) {
  // A sender and content pairing that verification would refuse is rejected before any signature
  // is made.
  LF_MLS_TRY(check_sender_may_send(content));
  // The wire format and the context are inputs to the signed bytes, so content signed here
  // verifies only for the same wire format and epoch context.
  auto tbs = framed_content_tbs(wire_format, content, &context);
  if (!tbs) return std::unexpected(std::move(tbs).error());
  auto signature = sign_with_label(suite, signature_private_key, kContentLabel, *tbs);
  if (!signature) return crypto_failure(signature.error());
  AuthenticatedContent out;
  out.wire_format = wire_format;
  out.content = std::move(content);
  out.auth.signature = std::move(*signature);
  return out;
}

Status verify_framed_content(const CipherSuite& suite, const AuthenticatedContent& content,
                             BytesView signature_public_key, const GroupContext& context) {
  // Mirrors sign_framed_content step for step, rebuilding the same to-be-signed bytes from the
  // content's own stored wire format.
  LF_MLS_TRY(check_sender_may_send(content.content));
  auto tbs = framed_content_tbs(content.wire_format, content.content, &context);
  if (!tbs) return std::unexpected(std::move(tbs).error());
  return verify_over(suite, *tbs, content.auth, signature_public_key);
}

Result<PublicMessage> protect_public_message(const CipherSuite& suite, const AuthenticatedContent& content,
                                             const GroupContext& context, BytesView membership_key) {
  // The wire format is part of the signed bytes, so content signed for a private message could not
  // verify as a public one. It is refused here instead.
  if (content.wire_format != WireFormat::mls_public_message) {
    return fail(Errc::invalid, "content was signed for another wire format");
  }
  const ContentType type = content.content.content_type();
  if (type == ContentType::application) return fail(Errc::invalid, "application messages are sent encrypted only");
  LF_MLS_TRY(check_sender_may_send(content.content));
  PublicMessage out;
  out.content = content.content;
  out.auth = content.auth;
  // Non-member senders get no tag; membership_tag keeps its default, which
  // unprotect_public_message requires to be empty for them.
  if (content.content.sender.sender_type == SenderType::member) {
    // Only a membership key of exactly kdf_length bytes is accepted for computing the tag.
    if (membership_key.size() != suite.kdf_length()) return fail(Errc::invalid, "membership key has the wrong length");
    auto tbs = framed_content_tbs(content.wire_format, content.content, &context);
    if (!tbs) return std::unexpected(std::move(tbs).error());
    // The tag covers the to-be-signed bytes together with the auth data, so it binds the signature
    // as well as the content.
    auto tbm = authenticated_content_tbm(*tbs, type, content.auth);
    if (!tbm) return std::unexpected(std::move(tbm).error());
    out.membership_tag = membership_tag(suite, membership_key, *tbm);
  }
  return out;
}

Result<AuthenticatedContent> unprotect_public_message(const CipherSuite& suite, const PublicMessage& message,
                                                      const GroupContext& context, BytesView membership_key,
                                                      BytesView signature_public_key) {
  const ContentType type = message.content.content_type();
  if (type == ContentType::application) return fail(Errc::invalid, "application message sent unencrypted");
  LF_MLS_TRY(check_epoch(message.content.group_id, message.content.epoch, context));
  LF_MLS_TRY(check_sender_may_send(message.content));
  // The wire format is fixed to public here rather than read from the message. A signature made
  // for the private wire format therefore fails to verify.
  auto tbs = framed_content_tbs(WireFormat::mls_public_message, message.content, &context);
  if (!tbs) return std::unexpected(std::move(tbs).error());
  // The membership tag is checked before the signature, so a non-member's forged message fails on
  // the tag.
  if (message.content.sender.sender_type == SenderType::member) {
    auto tbm = authenticated_content_tbm(*tbs, type, message.auth);
    if (!tbm) return std::unexpected(std::move(tbm).error());
    if (!membership_tag_valid(suite, membership_key, *tbm, message.membership_tag)) {
      return fail(Errc::invalid, "membership tag does not verify");
    }
  } else if (!message.membership_tag.empty()) {
    return fail(Errc::invalid, "membership tag from a non-member");
  }
  LF_MLS_TRY(verify_over(suite, *tbs, message.auth, signature_public_key));
  AuthenticatedContent out;
  out.wire_format = WireFormat::mls_public_message;
  out.content = message.content;
  out.auth = message.auth;
  return out;
}

// Worked example, taking kAeadTagSize as 16 and padding_size as 32. An encoded length of 50 gives
// (50+16)%32 = 2 and 32-2 = 30 zeros, so 50+30+16 = 96 = 3×32. An encoded length of 16 gives 32%32
// = 0, and the outer modulo turns 32-0 into 0.
std::size_t private_message_padding(std::size_t encoded_length, std::size_t padding_size) {
  // A padding size of 0 or 1 means no padding. The early return also keeps the modulo below from
  // dividing by zero.
  if (padding_size <= 1) return 0;
  return (padding_size - (encoded_length + kAeadTagSize) % padding_size) % padding_size;
}

Result<PrivateMessage> protect_private_message(const CipherSuite& suite, const AuthenticatedContent& content,
                                               PrivateMessageKeys keys, std::size_t padding_size,
                                               RandomSource& rng) {
  if (content.wire_format != WireFormat::mls_private_message) {
    return fail(Errc::invalid, "content was signed for another wire format");
  }
  const FramedContent& fc = content.content;
  // The secret tree holds ratchets only for leaf indices, so only a member sender has a key to
  // encrypt with.
  if (fc.sender.sender_type != SenderType::member) return fail(Errc::invalid, "only members send encrypted");
  if (keys.secret_tree == nullptr) return fail(Errc::invalid, "no secret tree");
  const ContentType type = fc.content_type();

  PrivateMessage out;
  out.group_id = fc.group_id;
  out.epoch = fc.epoch;
  out.content_type = type;
  out.authenticated_data = fc.authenticated_data;
  // Both AADs are built from the header fields of out, so group id, epoch, content type and
  // authenticated data must be filled before either is computed.
  auto content_aad = private_content_aad(out);
  if (!content_aad) return std::unexpected(std::move(content_aad).error());
  auto sender_aad = sender_data_aad(out);
  if (!sender_aad) return std::unexpected(std::move(sender_aad).error());

  Writer body;
  LF_MLS_TRY(encode_content(body, fc.content));
  LF_MLS_TRY(encode(body, type, content.auth));
  // The body is the content, then the auth data encoded according to the content type, then the
  // zeros. decode_private_message_content must read it back with the same content type.
  body.zeros(private_message_padding(body.size(), padding_size));
  Bytes plaintext = body.take();
  // The plaintext is wiped on every return path below, including the failures.
  WipeOnExit wipe_plaintext(plaintext);

  // next_key advances the real tree, so the generation stays used even if a later step of this
  // function fails.
  auto key = keys.secret_tree->next_key(fc.sender.index, ratchet_for(type));
  // Crypto errors from the tree are reported as Errc::invalid, for example an exhausted ratchet or
  // a leaf outside the tree.
  if (!key) return fail(Errc::invalid, key.error().message);
  SenderData sender_data;
  sender_data.leaf_index = fc.sender.index;
  sender_data.generation = key->generation;
  // A fresh random guard is drawn for each message. It is XORed into the content nonce and also
  // carried in the sender data, so the receiver can rebuild the same nonce.
  rng.fill(sender_data.reuse_guard);

  auto ciphertext =
      suite.aead_seal(key->key.view(), guarded_nonce(key->nonce, sender_data.reuse_guard).view(), *content_aad,
                      plaintext);
  if (!ciphertext) return crypto_failure(ciphertext.error());
  out.ciphertext = std::move(*ciphertext);

  // The sender-data key is derived from a sample of the content ciphertext, so the content must be
  // sealed before this step. The receiver derives the same key from the ciphertext it receives.
  auto sender_key = sender_data_key_and_nonce(suite, keys.sender_data_secret, out.ciphertext);
  if (!sender_key) return crypto_failure(sender_key.error());
  auto encoded_sender = serialize(sender_data);
  if (!encoded_sender) return std::unexpected(std::move(encoded_sender).error());
  auto sealed_sender =
      suite.aead_seal(sender_key->key.view(), sender_key->nonce.view(), *sender_aad, *encoded_sender);
  if (!sealed_sender) return crypto_failure(sealed_sender.error());
  out.encrypted_sender_data = std::move(*sealed_sender);
  return out;
}

Result<AuthenticatedContent> unprotect_private_message(const CipherSuite& suite, const PrivateMessage& message,
                                                       PrivateMessageKeys keys, const GroupContext& context,
                                                       const LeafSignatureKey& signature_key) {
  if (keys.secret_tree == nullptr) return fail(Errc::invalid, "no secret tree");
  LF_MLS_TRY(check_epoch(message.group_id, message.epoch, context));
  auto sender_aad = sender_data_aad(message);
  if (!sender_aad) return std::unexpected(std::move(sender_aad).error());
  auto content_aad = private_content_aad(message);
  if (!content_aad) return std::unexpected(std::move(content_aad).error());

  auto sender_key = sender_data_key_and_nonce(suite, keys.sender_data_secret, message.ciphertext);
  if (!sender_key) return crypto_failure(sender_key.error());
  auto encoded_sender = suite.aead_open(sender_key->key.view(), sender_key->nonce.view(), *sender_aad,
                                        message.encrypted_sender_data);
  if (!encoded_sender) return crypto_failure(encoded_sender.error());
  auto sender_data = deserialize<SenderData>(*encoded_sender);
  if (!sender_data) return std::unexpected(std::move(sender_data).error());

  // leaf_index comes from decrypted bytes, so it is bounded by the tree's leaf count before it
  // selects a ratchet or a signature key.
  if (sender_data->leaf_index >= keys.secret_tree->leaf_count()) {
    return fail(Errc::invalid, "sender leaf outside the tree");
  }
  // An empty signature_key function is treated like a blank leaf, and both cases fail.
  std::optional<Bytes> verification_key = signature_key ? signature_key(sender_data->leaf_index) : std::nullopt;
  if (!verification_key) return fail(Errc::invalid, "sender leaf is blank");

  // Keys are taken from a copy, which replaces the tree only once the
  // message is accepted: a forged or damaged message must not use up the
  // key of a real one still on its way.
  SecretTree trial = *keys.secret_tree;
  // A generation at or after the ratchet's next derives a new key, up to the forward limit. An
  // earlier generation succeeds only if its key is still kept.
  auto key = trial.key_for(sender_data->leaf_index, ratchet_for(message.content_type), sender_data->generation);
  if (!key) return fail(Errc::invalid, key.error().message);
  auto opened = suite.aead_open(key->key.view(), guarded_nonce(key->nonce, sender_data->reuse_guard).view(),
                                *content_aad, message.ciphertext);
  if (!opened) return crypto_failure(opened.error());
  Bytes plaintext = std::move(*opened);
  WipeOnExit wipe_plaintext(plaintext);

  auto body = decode_private_message_content(plaintext, message.content_type);
  if (!body) return std::unexpected(std::move(body).error());

  AuthenticatedContent out;
  out.wire_format = WireFormat::mls_private_message;
  out.content.group_id = message.group_id;
  out.content.epoch = message.epoch;
  // The sender is always rebuilt as a member at the decrypted leaf. Group id, epoch and
  // authenticated data come from the clear header, which is also the content AAD, so a changed
  // header fails to open.
  out.content.sender = Sender::member(sender_data->leaf_index);
  out.content.authenticated_data = message.authenticated_data;
  out.content.content = std::move(body->content);
  out.auth = std::move(body->auth);
  // The signature is checked over the private wire format and the context. Only once it passes is
  // the trial tree moved into place on the following line.
  LF_MLS_TRY(verify_framed_content(suite, out, *verification_key, context));

  *keys.secret_tree = std::move(trial);
  return out;
}

}  // namespace lumafen::mls
