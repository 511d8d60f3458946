/*
 * Advances the transcript hashes over one commit. The confirmed hash chains the previous interim
 * hash onto the commit's encoded input. The interim hash chains that new confirmed hash onto the
 * confirmation tag, so next_transcript_hashes must compute them in that order.
 */
#include "mls/transcript_hash.h"

#include "common/writer.h"

namespace lumafen::mls {

Bytes confirmed_transcript_hash(const CipherSuite& suite, BytesView interim_before, BytesView confirmed_input) {
  return suite.hash(concat({interim_before, confirmed_input}));
}

CryptoResult<Bytes> interim_transcript_hash(const CipherSuite& suite, BytesView confirmed,
                                            BytesView confirmation_tag) {
  Writer w;
  w.bytes(confirmed);
  // The tag is written through varint_bytes, which can refuse it; in that case the call returns no
  // hash at all.
  if (!w.varint_bytes(confirmation_tag)) return crypto_fail("confirmation tag too long");
  return suite.hash(w.data());
}

CryptoResult<TranscriptHashes> next_transcript_hashes(const CipherSuite& suite, BytesView interim_before,
                                                      BytesView confirmed_input, BytesView confirmation_tag) {
  TranscriptHashes out;
  out.confirmed = confirmed_transcript_hash(suite, interim_before, confirmed_input);
  auto interim = interim_transcript_hash(suite, out.confirmed, confirmation_tag);
  if (!interim) return std::unexpected(interim.error());
  out.interim = std::move(*interim);
  return out;
}

}  // namespace lumafen::mls
