#pragma once
// An inner node of the ratchet tree: its HPKE key, the hash binding it to its
// parent, and the leaves added below it since its key was last set.
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "mls/wire/codec.h"

namespace lumafen::mls {

struct ParentNode {
  Bytes encryption_key;
  Bytes parent_hash;
  std::vector<std::uint32_t> unmerged_leaves;
  bool operator==(const ParentNode&) const = default;
};

Status decode(Reader& r, ParentNode& out);
Status encode(Writer& w, const ParentNode& v);

}  // namespace lumafen::mls
