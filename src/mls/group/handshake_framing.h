#pragma once
// An own proposal or commit framed by the outgoing wire-format policy: signed,
// then a PublicMessage with its membership tag or a PrivateMessage under the
// own handshake ratchet (which moves on in `epoch`). Also the fresh own leaf
// an update needs.
#include "crypto/cipher_suite.h"
#include "crypto/random.h"
#include "mls/group/group_state.h"
#include "mls/group/settings.h"
#include "mls/result.h"
#include "mls/wire/authenticated_content.h"
#include "mls/wire/mls_message.h"

namespace lumafen::mls {

struct FramedHandshake {
  AuthenticatedContent content;
  MlsMessage message;
};

// `confirmation_tag` is set on a commit's content before it is protected.
Result<FramedHandshake> frame_handshake(const CipherSuite& suite, EpochState& epoch, const JoinSettings& settings,
                                        FramedContent content, const SignerRef& signer, RandomSource& rng,
                                        BytesView confirmation_tag = {});

struct FreshLeaf {
  LeafNode leaf;
  SecretBytes encryption_private_key;
};

// The own leaf with a new encryption key, signed for the given source (an
// update; a commit's leaf is finished by the path).
Result<FreshLeaf> fresh_own_leaf(const CipherSuite& suite, const EpochState& epoch, LeafNodeSource source,
                                 const SignerRef& signer, RandomSource& rng);

}  // namespace lumafen::mls
