/*
 * Advances the two transcript hashes over one commit. The confirmed hash covers the previous
 * interim hash, the commit's wire format, content and signature. The interim hash then covers that
 * confirmed hash and the commit's confirmation tag.
 */
#include "mls/secrets/transcript_hash.h"

#include "common/writer.h"

namespace lumafen::mls {

Bytes confirmed_transcript_hash(const CipherSuite& suite, BytesView interim_before, BytesView confirmed_input) {
  // The two parts are simply concatenated, with no length prefix on either.
  return suite.hash(concat({interim_before, confirmed_input}));
}

CryptoResult<Bytes> interim_transcript_hash(const CipherSuite& suite, BytesView confirmed,
                                            BytesView confirmation_tag) {
  Writer w;
  w.bytes(confirmed);
  // Only the tag is length-prefixed; the confirmed hash goes in bare.
  if (!w.varint_bytes(confirmation_tag)) return crypto_fail("confirmation tag too long");
  return suite.hash(w.data());
}

CryptoResult<TranscriptHashes> next_transcript_hashes(const CipherSuite& suite, BytesView interim_before,
                                                      BytesView confirmed_input, BytesView confirmation_tag) {
  TranscriptHashes out;
  // The confirmed hash has to come first, because the interim hash is taken over it.
  out.confirmed = confirmed_transcript_hash(suite, interim_before, confirmed_input);
  auto interim = interim_transcript_hash(suite, out.confirmed, confirmation_tag);
  if (!interim) return std::unexpected(interim.error());
  out.interim = std::move(*interim);
  return out;
}

Result<Bytes> confirmed_transcript_hash_input(const AuthenticatedContent& commit) {
  if (commit.content.content_type() != ContentType::commit) {
    return fail(Errc::invalid, "transcript hashes cover commits only");
  }
  Writer w;
  // Wire format, content and signature are written in that order; the confirmation tag is left out
  // here and enters only the interim hash.
  LF_MLS_TRY(encode(w, commit.wire_format));
  LF_MLS_TRY(encode(w, commit.content));
  LF_MLS_TRY(encode_opaque(w, commit.auth.signature));
  return w.take();
}

Result<TranscriptHashes> next_transcript_hashes(const CipherSuite& suite, BytesView interim_before,
                                                const AuthenticatedContent& commit) {
  auto input = confirmed_transcript_hash_input(commit);
  if (!input) return std::unexpected(input.error());
  auto next = next_transcript_hashes(suite, interim_before, *input, commit.auth.confirmation_tag);
  // Crypto failures become an Errc::crypto error in this Result type, and the original message is
  // kept.
  if (!next) return fail(Errc::crypto, next.error().message);
  return std::move(*next);
}

}  // namespace lumafen::mls
