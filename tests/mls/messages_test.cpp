/*
 * Checks the wire codec against a file of known message encodings. The first test decodes each
 * listed field of every entry and re-encodes it, expecting the input bytes back. The second
 * decodes each entry's group info and key package, then uses reencode_body to parse and
 * re-serialize every extension body whose type it knows, and counts those it matched.
 */
#include <gtest/gtest.h>

#include "common/hex.h"
#include "mls/wire/mls_message.h"
#include "mls/tree/node.h"
#include "mls/support/message_vectors.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;
using testing::load_vector_file;
using testing::message_fields;

TEST(MlsMessages, EveryFieldOfEveryEntryDecodesAndReencodesToItsBytes) {
  const auto entries = load_vector_file("messages.json");
  ASSERT_EQ(entries.size(), 300u);
  // The first entry must have exactly as many keys as there are listed fields, so no field in the
  // file goes untested.
  ASSERT_EQ(entries[0].size(), message_fields().size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (const auto& field : message_fields()) {
      const Bytes in = hex_field(entries[i], field.name.c_str());
      auto out = field.round_trip(in);
      // A failed decode stops the test, since there is no output to compare.
      ASSERT_TRUE(out) << "entry " << i << " " << field.name << ": " << out.error().message;
      // Comparing hex strings makes a mismatch print as readable bytes.
      EXPECT_EQ(hex_encode(*out), hex_encode(in)) << "entry " << i << " " << field.name;
    }
  }
}

// The body of an extension of a known type, decoded whole and encoded again.
Result<Bytes> reencode_body(const Extension& ext) {
  // Passes a body's decode error through unchanged, and otherwise serializes the decoded body so
  // the caller can compare it with the stored bytes.
  auto again = [](auto body) -> Result<Bytes> {
    if (!body) return std::unexpected(body.error());
    return serialize(*body);
  };
  switch (ext.extension_type) {
    case ExtensionType::application_id:
      return again(extension_body<ApplicationId>(ext));
    case ExtensionType::ratchet_tree:
      return again(extension_body<RatchetTreeExtension>(ext));
    case ExtensionType::required_capabilities:
      return again(extension_body<RequiredCapabilities>(ext));
    case ExtensionType::external_pub:
      return again(extension_body<ExternalPub>(ext));
    case ExtensionType::external_senders:
      return again(extension_body<ExternalSenders>(ext));
  }
  // Types not named in the switch come back as their own stored bytes, so they always compare
  // equal.
  return ext.extension_data;
}

// The group infos carry ratchet_tree and external_pub extensions and their
// group contexts required_capabilities; the leaves and key packages here
// have none. Every known body must parse whole and re-encode exactly.
TEST(MlsMessages, KnownExtensionBodiesParseWholeAndReencode) {
  const auto entries = load_vector_file("messages.json");
  std::size_t known = 0;
  auto check = [&known](const ExtensionList& list, std::size_t entry) {
    for (const auto& ext : list) {
      auto out = reencode_body(ext);
      // An ASSERT failing inside this lambda returns only from the lambda, so the remaining lists
      // and entries are still checked.
      ASSERT_TRUE(out) << "entry " << entry << " extension " << static_cast<unsigned>(ext.extension_type) << ": "
                       << out.error().message;
      EXPECT_EQ(*out, ext.extension_data) << "entry " << entry;
      // Counts only extensions whose numeric type is at most 5.
      if (static_cast<unsigned>(ext.extension_type) <= 5) ++known;
    }
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto gi = deserialize<MlsMessage>(hex_field(entries[i], "mls_group_info"));
    ASSERT_TRUE(gi);
    // std::get throws if the decoded message holds some other body kind, and gtest reports that as
    // a failure.
    const auto& info = std::get<GroupInfo>(gi->body);
    check(info.extensions, i);
    check(info.group_context.extensions, i);
    auto kp = deserialize<MlsMessage>(hex_field(entries[i], "mls_key_package"));
    ASSERT_TRUE(kp);
    check(std::get<KeyPackage>(kp->body).extensions, i);
    check(std::get<KeyPackage>(kp->body).leaf_node.extensions, i);
  }
  // Three bodies are expected per entry: the group info's ratchet_tree and external_pub, and its
  // group context's required_capabilities.
  EXPECT_EQ(known, 3 * entries.size());
}

}  // namespace
}  // namespace lumafen::mls
