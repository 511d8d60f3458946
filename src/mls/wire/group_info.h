#pragma once
// What a joiner needs to know about a group's epoch, signed by a member.
#include <cstdint>

#include "common/bytes.h"
#include "mls/wire/codec.h"
#include "mls/wire/extension.h"
#include "mls/wire/group_context.h"

namespace lumafen::mls {

struct GroupInfo {
  GroupContext group_context;
  ExtensionList extensions;
  Bytes confirmation_tag;
  std::uint32_t signer = 0;
  Bytes signature;
  bool operator==(const GroupInfo&) const = default;
};

Status decode(Reader& r, GroupInfo& out);
Status encode(Writer& w, const GroupInfo& v);

// GroupInfoTBS: the bytes the signature covers.
Result<Bytes> group_info_tbs(const GroupInfo& info);

}  // namespace lumafen::mls
