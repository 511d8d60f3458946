#pragma once
// Framed content with its authentication: the signature, and for a commit the
// confirmation tag. Also the bytes the signature covers (FramedContentTBS).
#include "common/bytes.h"
#include "mls/wire/codec.h"
#include "mls/wire/framed_content.h"
#include "mls/wire/group_context.h"
#include "mls/wire/registry.h"

namespace lumafen::mls {

struct FramedContentAuthData {
  Bytes signature;
  Bytes confirmation_tag;  // commit only
  bool operator==(const FramedContentAuthData&) const = default;
};

// Its encoding depends on the content type it authenticates.
Status decode(Reader& r, ContentType type, FramedContentAuthData& out);
Status encode(Writer& w, ContentType type, const FramedContentAuthData& v);

struct AuthenticatedContent {
  WireFormat wire_format = WireFormat::mls_public_message;
  FramedContent content;
  FramedContentAuthData auth;
  bool operator==(const AuthenticatedContent&) const = default;
};

Status decode(Reader& r, AuthenticatedContent& out);
Status encode(Writer& w, const AuthenticatedContent& v);

// FramedContentTBS. The group context takes part for member and
// new_member_commit senders; it must be given then and is ignored otherwise.
Result<Bytes> framed_content_tbs(WireFormat wire_format, const FramedContent& content, const GroupContext* context);

// AuthenticatedContentTBM, over which a public message's membership tag is
// computed: the TBS bytes above followed by the auth data.
Result<Bytes> authenticated_content_tbm(BytesView content_tbs, ContentType type, const FramedContentAuthData& auth);

}  // namespace lumafen::mls
