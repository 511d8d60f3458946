#pragma once
// The plaintext of a private message: the content, its auth data, then zero
// padding. Which content it is comes from the enclosing message's type.
#include <cstddef>

#include "common/bytes.h"
#include "mls/wire/authenticated_content.h"
#include "mls/wire/codec.h"
#include "mls/wire/framed_content.h"

namespace lumafen::mls {

struct PrivateMessageContent {
  Content content;
  FramedContentAuthData auth;
  std::size_t padding_length = 0;
  bool operator==(const PrivateMessageContent&) const = default;
};

// The padding is whatever follows the auth data; one non-zero byte in it
// fails with Errc::malformed.
Result<PrivateMessageContent> decode_private_message_content(BytesView plaintext, ContentType type);
Status encode(Writer& w, const PrivateMessageContent& v);

}  // namespace lumafen::mls
