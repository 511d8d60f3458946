/*
 * Gives each named field of the message test vectors a function that decodes the bytes and
 * serializes them again. message_fields holds the table of name and function pairs. Plain
 * structures go through round_trip. MLSMessage fields go through message_of, which also rejects a
 * message whose wire format, or whose public content type, differs from what the field names.
 */
#include "mls/support/message_vectors.h"

#include "mls/wire/commit.h"
#include "mls/wire/group_secrets.h"
#include "mls/wire/mls_message.h"
#include "mls/tree/node.h"
#include "mls/wire/proposal.h"

namespace lumafen::mls::testing {

namespace {

// Returns the re-encoding, or the decode error unchanged.
template <class T>
Result<Bytes> round_trip(BytesView in) {
  auto v = deserialize<T>(in);
  if (!v) return std::unexpected(v.error());
  return serialize(*v);
}

// An MLSMessage that must be of the given wire format (and, for a public
// message, carry the given content type).
std::function<Result<Bytes>(BytesView)> message_of(WireFormat format, std::optional<ContentType> type = {}) {
  return [format, type](BytesView in) -> Result<Bytes> {
    auto m = deserialize<MlsMessage>(in);
    if (!m) return std::unexpected(m.error());
    if (m->wire_format() != format) return fail(Errc::invalid, "unexpected wire format");
    // The wire format is checked first, so std::get<PublicMessage> is reached only for a public
    // message, the only format for which a type is given.
    if (type && std::get<PublicMessage>(m->body).content.content_type() != *type)
      return fail(Errc::invalid, "unexpected content type");
    return serialize(*m);
  };
}

}  // namespace

// The table is built once, on the first call, and the same instance is returned every time after
// that.
const std::vector<MessageField>& message_fields() {
  static const std::vector<MessageField> fields = {
      {"mls_welcome", message_of(WireFormat::mls_welcome)},
      {"mls_group_info", message_of(WireFormat::mls_group_info)},
      {"mls_key_package", message_of(WireFormat::mls_key_package)},
      {"ratchet_tree", round_trip<RatchetTreeExtension>},
      {"group_secrets", round_trip<GroupSecrets>},
      {"add_proposal", round_trip<Add>},
      {"update_proposal", round_trip<Update>},
      {"remove_proposal", round_trip<Remove>},
      {"pre_shared_key_proposal", round_trip<PreSharedKey>},
      {"re_init_proposal", round_trip<ReInit>},
      {"external_init_proposal", round_trip<ExternalInit>},
      {"group_context_extensions_proposal", round_trip<GroupContextExtensions>},
      {"commit", round_trip<Commit>},
      {"public_message_application", message_of(WireFormat::mls_public_message, ContentType::application)},
      {"public_message_proposal", message_of(WireFormat::mls_public_message, ContentType::proposal)},
      {"public_message_commit", message_of(WireFormat::mls_public_message, ContentType::commit)},
      {"private_message", message_of(WireFormat::mls_private_message)},
  };
  return fields;
}

}  // namespace lumafen::mls::testing
