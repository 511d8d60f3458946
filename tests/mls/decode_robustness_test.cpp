#include <gtest/gtest.h>

#include <functional>

#include "common/hex.h"
#include "mls/wire/mls_message.h"
#include "mls/wire/private_message_content.h"
#include "mls/support/message_vectors.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;
using testing::load_vector_file;
using testing::message_fields;

// Every 30th entry of the message vectors (10 of 300, each holding one of
// every structure) keeps the quadratic work of this test to seconds under
// the sanitizers; the other entries differ only in their random contents.
constexpr std::size_t entry_stride = 30;

// A damaged input must decode to an error or to a value; a value must then
// re-encode to exactly the damaged bytes (the decoding is canonical).
void check_damaged(const testing::MessageField& field, BytesView in, const std::string& what) {
  auto out = field.round_trip(in);
  if (out) {
    EXPECT_EQ(hex_encode(*out), hex_encode(in)) << what;
  }
}

TEST(MlsDecodeRobustness, TruncatedAtEveryLengthAndEveryByteFlipped) {
  const auto entries = load_vector_file("messages.json");
  ASSERT_FALSE(entries.empty());
  std::size_t decodes = 0;
  for (std::size_t i = 0; i < entries.size(); i += entry_stride) {
    for (const auto& field : message_fields()) {
      const Bytes in = hex_field(entries[i], field.name.c_str());
      const std::string where = "entry " + std::to_string(i) + " " + field.name;
      for (std::size_t n = 0; n < in.size(); ++n) {
        // A copy of exactly n bytes, so that ASan sees any read beyond it.
        const Bytes cut(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
        check_damaged(field, cut, where + " cut at " + std::to_string(n));
        ++decodes;
      }
      Bytes flipped = in;
      for (std::size_t k = 0; k < in.size(); ++k) {
        flipped[k] ^= 0xff;
        check_damaged(field, flipped, where + " byte " + std::to_string(k) + " flipped");
        flipped[k] ^= 0xff;
        ++decodes;
      }
    }
  }
  EXPECT_GT(decodes, 0u);
}

// The decoders that take their selector from outside (the plaintext of a
// private message, and AuthenticatedContent) have no vectors of their own;
// their inputs are built from the public messages' contents, here with eight
// bytes of padding, from every 50th entry.
TEST(MlsDecodeRobustness, PrivatePlaintextsAndAuthenticatedContents) {
  const auto entries = load_vector_file("messages.json");
  ASSERT_FALSE(entries.empty());
  for (std::size_t i = 0; i < entries.size(); i += 50) {
    for (const char* name : {"public_message_application", "public_message_proposal", "public_message_commit"}) {
      auto msg = deserialize<MlsMessage>(hex_field(entries[i], name));
      ASSERT_TRUE(msg);
      const auto& pm = std::get<PublicMessage>(msg->body);
      const ContentType type = pm.content.content_type();
      Writer plain_w;
      ASSERT_TRUE(encode(plain_w, PrivateMessageContent{pm.content.content, pm.auth, 8}));
      const Bytes plain = plain_w.take();
      const Bytes authenticated =
          serialize(AuthenticatedContent{WireFormat::mls_private_message, pm.content, pm.auth}).value();
      auto damaged = [type](BytesView in) {
        if (auto pc = decode_private_message_content(in, type)) {
          Writer w;
          EXPECT_TRUE(encode(w, *pc));
          EXPECT_EQ(w.data(), to_bytes(in));
        }
      };
      auto damaged_ac = [](BytesView in) {
        if (auto ac = deserialize<AuthenticatedContent>(in)) {
          EXPECT_EQ(serialize(*ac).value(), to_bytes(in));
        }
      };
      ASSERT_TRUE(decode_private_message_content(plain, type));
      ASSERT_TRUE(deserialize<AuthenticatedContent>(authenticated));
      for (const auto& [in, check] : {std::pair{plain, std::function<void(BytesView)>(damaged)},
                                      std::pair{authenticated, std::function<void(BytesView)>(damaged_ac)}}) {
        for (std::size_t n = 0; n < in.size(); ++n) {
          check(Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n)));
        }
        Bytes flipped = in;
        for (std::size_t k = 0; k < in.size(); ++k) {
          flipped[k] ^= 0xff;
          check(flipped);
          flipped[k] ^= 0xff;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumafen::mls
