#pragma once
// The state every member of an epoch agrees on; it enters the key schedule
// and every signature over framed content.
#include <cstdint>

#include "common/bytes.h"
#include "mls/wire/codec.h"
#include "mls/wire/extension.h"
#include "mls/wire/registry.h"

namespace lumafen::mls {

struct GroupContext {
  ProtocolVersion version = ProtocolVersion::mls10;
  CipherSuiteId cipher_suite = 0;
  Bytes group_id;
  std::uint64_t epoch = 0;
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  ExtensionList extensions;
  bool operator==(const GroupContext&) const = default;
};

Status decode(Reader& r, GroupContext& out);
Status encode(Writer& w, const GroupContext& v);

}  // namespace lumafen::mls
