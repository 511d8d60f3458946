/*
 * Checks the transcript-hash functions against the two entries of the transcript-hashes vector
 * file and against hand-built inputs. For each entry, the authenticated commit is decoded, its
 * confirmation tag is checked against the confirmed hash after the commit, and
 * next_transcript_hashes advances from the interim hash before; both new hashes must match the
 * vector. The confirmed-hash input is then shown to be the commit's encoding minus its tag field.
 * The other tests show that a non-commit is refused with Errc::invalid and how a first commit
 * hashes from empty inputs.
 */
#include "mls/secrets/transcript_hash.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mls/wire/codec.h"
#include "mls/secrets/key_schedule.h"
#include "mls/support/suite_under_test.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;

TEST(TranscriptHashes, MatchKnownAnswersAndConfirmTheTag) {
  const auto file = testing::load_vector_file("transcript-hashes.cs1-3.json");
  // Exactly two entries are required; an unreadable file loads as an empty array, so it fails here
  // instead of passing with no checks.
  ASSERT_EQ(file.size(), 2u);
  for (const auto& v : file) {
    const auto id = v.at("cipher_suite").get<std::uint16_t>();
    SCOPED_TRACE("suite " + std::to_string(id));
    const CipherSuite* suite = testing::suite_under_test(id);
    ASSERT_NE(suite, nullptr);
    const Bytes encoded = hex_field(v, "authenticated_content");
    auto content = deserialize<AuthenticatedContent>(encoded);
    ASSERT_TRUE(content) << content.error().message;
    ASSERT_EQ(content->content.content_type(), ContentType::commit);

    const Bytes confirmed_after = hex_field(v, "confirmed_transcript_hash_after");
    // The tag is verified against the confirmed hash after the commit, so it vouches for the new
    // transcript, not the old one.
    EXPECT_TRUE(confirmation_tag_valid(*suite, hex_field(v, "confirmation_key"), confirmed_after,
                                       content->auth.confirmation_tag));

    auto next = next_transcript_hashes(*suite, hex_field(v, "interim_transcript_hash_before"), *content);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->confirmed, confirmed_after);
    EXPECT_EQ(next->interim, hex_field(v, "interim_transcript_hash_after"));

    // The input is the encoding up to, not including, the confirmation tag<V>.
    auto input = confirmed_transcript_hash_input(*content);
    ASSERT_TRUE(input);
    // The tag field counted here is one length byte plus the tag bytes; a 32-byte tag takes 33
    // bytes, so the input must be exactly that much shorter than the full encoding.
    const std::size_t tag_field = 1 + content->auth.confirmation_tag.size();
    ASSERT_EQ(input->size() + tag_field, encoded.size());
    EXPECT_TRUE(std::equal(input->begin(), input->end(), encoded.begin()));
  }
}

TEST(TranscriptHashes, OnlyACommitMovesThem) {
  const CipherSuite& s = *testing::suite_under_test(1);
  AuthenticatedContent app;
  app.content.content = ApplicationData{{1, 2, 3}};
  // An empty interim hash is enough here, because an application message must be refused whatever
  // the hashes are.
  auto next = next_transcript_hashes(s, {}, app);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().code, Errc::invalid);
}

TEST(TranscriptHashes, AFirstCommitStartsFromEmptyHashes) {
  const CipherSuite& s = *testing::suite_under_test(1);
  const Bytes input = {0, 1, 2, 3};
  // With an empty confirmed hash before, the confirmed hash after is just the hash of the input
  // itself.
  EXPECT_EQ(confirmed_transcript_hash(s, {}, input), s.hash(input));
  auto interim = interim_transcript_hash(s, s.hash(input), Bytes(32, 5));
  ASSERT_TRUE(interim);
  Bytes expect = s.hash(input);
  // The interim input is the confirmed hash followed by the tag as a length-prefixed field: the
  // byte 32, then 32 bytes of value 5.
  expect.push_back(32);
  expect.insert(expect.end(), 32, 5);
  EXPECT_EQ(*interim, s.hash(expect));
}

}  // namespace
}  // namespace lumafen::mls
