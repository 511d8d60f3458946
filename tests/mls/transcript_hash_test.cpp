#include "mls/transcript_hash.h"

#include <gtest/gtest.h>

#include "common/reader.h"
#include "common/writer.h"
#include "mls/key_schedule.h"
#include "mls/support/suite_under_test.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;

// An AuthenticatedContent of a commit ends in its confirmation tag, a MAC<V>
// of the suite's hash length: split that off the end. What stays before it is
// exactly the ConfirmedTranscriptHashInput.
struct CommitContentParts {
  BytesView confirmed_input;
  BytesView confirmation_tag;
};

bool split_confirmation_tag(BytesView content, std::size_t mac_length, CommitContentParts& out) {
  Writer prefix;
  if (!prefix.varint(mac_length)) return false;
  const std::size_t tail = prefix.size() + mac_length;
  if (content.size() < tail) return false;
  Reader r(content.last(tail));
  BytesView tag;
  if (!r.varint_bytes(tag) || !r.empty() || tag.size() != mac_length) return false;
  out = {content.first(content.size() - tail), tag};
  return true;
}

// Reads the head of the AuthenticatedContent up to its content_type.
bool content_type_of(BytesView content, std::uint8_t& type) {
  Reader r(content);
  std::uint16_t wire_format;
  BytesView group_id, authenticated_data;
  std::uint64_t epoch;
  std::uint8_t sender_type;
  if (!r.u16(wire_format) || !r.varint_bytes(group_id) || !r.u64(epoch) || !r.u8(sender_type)) return false;
  if (sender_type == 1 || sender_type == 2) {  // member, external: an index follows
    std::uint32_t index;
    if (!r.u32(index)) return false;
  }
  return r.varint_bytes(authenticated_data) && r.u8(type);
}

TEST(TranscriptHashes, MatchKnownAnswersAndConfirmTheTag) {
  const auto file = testing::load_vector_file("transcript-hashes.cs1-3.json");
  ASSERT_EQ(file.size(), 2u);
  for (const auto& v : file) {
    const auto id = v.at("cipher_suite").get<std::uint16_t>();
    SCOPED_TRACE("suite " + std::to_string(id));
    const CipherSuite* suite = testing::suite_under_test(id);
    ASSERT_NE(suite, nullptr);
    const Bytes content = hex_field(v, "authenticated_content");
    CommitContentParts parts;
    ASSERT_TRUE(split_confirmation_tag(content, suite->hash_length(), parts));
    std::uint8_t type = 0;
    ASSERT_TRUE(content_type_of(content, type));
    EXPECT_EQ(type, 3);  // commit
    const Bytes confirmed_after = hex_field(v, "confirmed_transcript_hash_after");
    EXPECT_TRUE(confirmation_tag_valid(*suite, hex_field(v, "confirmation_key"), confirmed_after,
                                       parts.confirmation_tag));

    auto next = next_transcript_hashes(*suite, hex_field(v, "interim_transcript_hash_before"),
                                       parts.confirmed_input, parts.confirmation_tag);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->confirmed, confirmed_after);
    EXPECT_EQ(next->interim, hex_field(v, "interim_transcript_hash_after"));
  }
}

TEST(TranscriptHashes, AFirstCommitStartsFromEmptyHashes) {
  const CipherSuite& s = *testing::suite_under_test(1);
  const Bytes input = {0, 1, 2, 3};
  EXPECT_EQ(confirmed_transcript_hash(s, {}, input), s.hash(input));
  auto interim = interim_transcript_hash(s, s.hash(input), Bytes(32, 5));
  ASSERT_TRUE(interim);
  Bytes expect = s.hash(input);
  expect.push_back(32);
  expect.insert(expect.end(), 32, 5);
  EXPECT_EQ(*interim, s.hash(expect));
}

}  // namespace
}  // namespace lumafen::mls
