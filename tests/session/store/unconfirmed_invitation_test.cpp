#include "session/store/unconfirmed_invitation.h"

#include <gtest/gtest.h>

#include "common/writer.h"

namespace lumafen {
namespace {

std::unique_ptr<MlsProvider> empty_provider() {
  auto provider = new_provider({});
  EXPECT_TRUE(provider.has_value());
  return std::move(*provider);
}

TEST(UnconfirmedInvitation, IsKeptUntilCleared) {
  auto provider = empty_provider();
  auto none = recorded_invitation(*provider);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // An empty peer and a Welcome with every byte value survive as they are.
  Bytes welcome(300);
  for (std::size_t i = 0; i < welcome.size(); ++i) welcome[i] = static_cast<std::uint8_t>(i);
  for (const std::string peer : {"b\xc3\xb8" "b smith", ""}) {
    record_invitation(*provider, {Bytes(16, 7), peer, welcome});
    auto back = recorded_invitation(*provider);
    ASSERT_TRUE(back.has_value() && back->has_value());
    EXPECT_EQ((*back)->group_id, Bytes(16, 7));
    EXPECT_EQ((*back)->peer, peer);
    EXPECT_EQ((*back)->welcome, welcome);
  }
  EXPECT_EQ(provider->storage_size(), 1u) << "a new invitation replaces the old one";

  clear_invitation(*provider);
  none = recorded_invitation(*provider);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(provider->storage_size(), 0u);
}

TEST(UnconfirmedInvitation, AMalformedRecordIsACorruptState) {
  const auto block = [](Writer& w, std::uint32_t n, std::size_t actual) {
    w.u32(n);
    w.zeros(actual);
  };
  struct Case {
    const char* name;
    Bytes value;
  };
  Writer overrun, trailing, truncated;
  block(overrun, 16, 16);
  block(overrun, 3, 3);
  block(overrun, 10, 9);
  block(trailing, 16, 16);
  block(trailing, 3, 3);
  block(trailing, 1, 1);
  trailing.u8(0);
  block(truncated, 16, 16);
  truncated.u8(0);
  const Case cases[] = {{"empty", {}}, {"a length past the end", overrun.take()},
                        {"bytes after the Welcome", trailing.take()}, {"cut inside a length", truncated.take()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = empty_provider();
    provider->put(to_bytes(as_bytes(INVITATION_ENTRY)), c.value);
    auto read = recorded_invitation(*provider);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), Error::crypto("state is corrupt"));
  }
}

}  // namespace
}  // namespace lumafen
