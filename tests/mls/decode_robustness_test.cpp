#include <gtest/gtest.h>

#include "common/hex.h"
#include "mls/support/message_vectors.h"
#include "mls/support/vector_json.h"

namespace lumafen::mls {
namespace {

using testing::hex_field;
using testing::load_vector_file;
using testing::message_fields;

// Every 20th entry of the message vectors (15 of 300, each holding one of
// every structure) keeps the quadratic work of this test to seconds under
// the sanitizers; the other entries differ only in their random contents.
constexpr std::size_t entry_stride = 20;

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

}  // namespace
}  // namespace lumafen::mls
