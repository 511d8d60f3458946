#pragma once
// Signing framed content, and turning authenticated content into a public or
// a private message and back.
//
// A public message carries the content in the clear with its signature and,
// for a member sender, a membership tag under the epoch's membership key. A
// private message seals the content under the sender's next ratchet key of
// the secret tree, with a fresh reuse guard mixed into the nonce, and seals
// the sender data under a key drawn from a sample of that ciphertext.
//
// The confirmation tag of a commit is not checked here: it needs the key of
// the epoch the commit creates.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/bytes.h"
#include "crypto/cipher_suite.h"
#include "crypto/random.h"
#include "mls/wire/authenticated_content.h"
#include "mls/wire/framed_content.h"
#include "mls/wire/group_context.h"
#include "mls/wire/private_message.h"
#include "mls/wire/public_message.h"
#include "mls/wire/registry.h"
#include "mls/result.h"
#include "mls/secrets/secret_tree.h"

namespace lumafen::mls {

// Signs content for the given wire format. The group context is that of the
// content's epoch (it is signed over for member and new-member-commit
// senders). A commit's confirmation tag is left empty for the caller to set.
Result<AuthenticatedContent> sign_framed_content(const CipherSuite& suite, WireFormat wire_format,
                                                 FramedContent content, BytesView signature_private_key,
                                                 const GroupContext& context);
// Fails with Errc::invalid when the signature does not verify.
Status verify_framed_content(const CipherSuite& suite, const AuthenticatedContent& content,
                             BytesView signature_public_key, const GroupContext& context);

// A member sender needs the membership key; other senders' messages carry no
// tag. Application content is refused: it travels only encrypted.
Result<PublicMessage> protect_public_message(const CipherSuite& suite, const AuthenticatedContent& content,
                                             const GroupContext& context, BytesView membership_key);
// Checks the group and epoch against the context, the membership tag of a
// member sender and the signature under the sender's key, which the caller
// looks up from the message's sender.
Result<AuthenticatedContent> unprotect_public_message(const CipherSuite& suite, const PublicMessage& message,
                                                      const GroupContext& context, BytesView membership_key,
                                                      BytesView signature_public_key);

// The sender's signature key for a leaf, or nothing when the leaf is blank.
using LeafSignatureKey = std::function<std::optional<Bytes>(std::uint32_t leaf_index)>;

struct PrivateMessageKeys {
  SecretTree* secret_tree = nullptr;
  BytesView sender_data_secret;
};

// The plaintext is padded with zero bytes so that the content ciphertext is a
// whole multiple of padding_size bytes (0 or 1: no padding). Uses up the
// sender's next handshake or application generation.
Result<PrivateMessage> protect_private_message(const CipherSuite& suite, const AuthenticatedContent& content,
                                               PrivateMessageKeys keys, std::size_t padding_size,
                                               RandomSource& rng);
// Decrypts and verifies. The secret tree changes only when the message is
// accepted: a message that fails any check uses up no key.
Result<AuthenticatedContent> unprotect_private_message(const CipherSuite& suite, const PrivateMessage& message,
                                                       PrivateMessageKeys keys, const GroupContext& context,
                                                       const LeafSignatureKey& signature_key);

// The number of zero bytes that bring a plaintext of `encoded_length` bytes
// to a ciphertext length that is a multiple of padding_size.
std::size_t private_message_padding(std::size_t encoded_length, std::size_t padding_size);

}  // namespace lumafen::mls
