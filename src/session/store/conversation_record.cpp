/*
 * Stores the current conversation as one storage entry (a tag byte, then the group id) and reads
 * it back.
 */
#include "session/store/conversation_record.h"

#include "common/reader.h"
#include "common/writer.h"

namespace lumafen {

namespace {

// One byte, 0 for no conversation or 1, then the group id's bytes.
constexpr std::uint8_t NO_CONVERSATION = 0;
constexpr std::uint8_t A_CONVERSATION = 1;

}  // namespace

void record_conversation(MlsProvider& provider, const std::optional<Bytes>& group_id) {
  Writer w;
  w.u8(group_id ? A_CONVERSATION : NO_CONVERSATION);
  if (group_id) w.bytes(*group_id);
  provider.put(to_bytes(as_bytes(CONVERSATION_ENTRY)), w.take());
}

Result<std::optional<RecordedConversation>> recorded_conversation(const MlsProvider& provider) {
  auto value = provider.get(as_bytes(CONVERSATION_ENTRY));
  // A missing entry is none rather than an error, so older states still open.
  if (!value) return std::optional<RecordedConversation>{};
  Reader r(*value);
  std::uint8_t tag = 0;
  if (!r.u8(tag)) return fail(Error::crypto("state is corrupt"));
  // Tag 0 must stand alone; tag 1 takes every remaining byte as the group id.
  if (tag == NO_CONVERSATION && r.empty()) return RecordedConversation{};
  if (tag == A_CONVERSATION) return RecordedConversation{to_bytes(r.rest())};
  return fail(Error::crypto("state is corrupt"));
}

}  // namespace lumafen
