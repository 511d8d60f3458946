#pragma once
// The confirmed and interim transcript hashes that every commit moves on.
// Both start as empty strings in a new group.
#include "common/bytes.h"
#include "crypto/cipher_suite.h"
#include "crypto/crypto_error.h"
#include "mls/wire/authenticated_content.h"
#include "mls/result.h"

namespace lumafen::mls {

struct TranscriptHashes {
  Bytes confirmed;
  Bytes interim;
};

// Hash(interim_before || ConfirmedTranscriptHashInput), the input given encoded
// (wire_format, the commit's FramedContent, signature<V>).
Bytes confirmed_transcript_hash(const CipherSuite& suite, BytesView interim_before, BytesView confirmed_input);

// Hash(confirmed || InterimTranscriptHashInput) for the commit's confirmation tag.
CryptoResult<Bytes> interim_transcript_hash(const CipherSuite& suite, BytesView confirmed,
                                            BytesView confirmation_tag);

// Both steps for one commit.
CryptoResult<TranscriptHashes> next_transcript_hashes(const CipherSuite& suite, BytesView interim_before,
                                                      BytesView confirmed_input, BytesView confirmation_tag);

// ConfirmedTranscriptHashInput of a commit's AuthenticatedContent: all of it
// but the confirmation tag.
Result<Bytes> confirmed_transcript_hash_input(const AuthenticatedContent& commit);

// Both steps for a commit's AuthenticatedContent; fails for other content.
Result<TranscriptHashes> next_transcript_hashes(const CipherSuite& suite, BytesView interim_before,
                                                const AuthenticatedContent& commit);

}  // namespace lumafen::mls
