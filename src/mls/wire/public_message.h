#pragma once
// A signed, unencrypted message; a member sender's also carries the
// membership tag.
#include "common/bytes.h"
#include "mls/wire/authenticated_content.h"
#include "mls/wire/codec.h"
#include "mls/wire/framed_content.h"

namespace lumafen::mls {

struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  Bytes membership_tag;  // member senders only
  bool operator==(const PublicMessage&) const = default;
};

Status decode(Reader& r, PublicMessage& out);
Status encode(Writer& w, const PublicMessage& v);

}  // namespace lumafen::mls
