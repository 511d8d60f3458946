#pragma once
// A member's leaf: its keys, credential, capabilities and a signature. What
// follows the capabilities depends on how the leaf came to be: a lifetime for
// a key package, nothing for an update, a parent hash for a commit.
#include <cstdint>

#include "common/bytes.h"
#include "mls/wire/capabilities.h"
#include "mls/wire/codec.h"
#include "mls/wire/credential.h"
#include "mls/wire/extension.h"
#include "mls/wire/lifetime.h"

namespace lumafen::mls {

enum class LeafNodeSource : std::uint8_t {
  key_package = 1,
  update = 2,
  commit = 3,
};

struct LeafNode {
  Bytes encryption_key;
  Bytes signature_key;
  Credential credential;
  Capabilities capabilities;
  LeafNodeSource leaf_node_source = LeafNodeSource::key_package;
  Lifetime lifetime;  // key_package only
  Bytes parent_hash;  // commit only
  ExtensionList extensions;
  Bytes signature;
  bool operator==(const LeafNode&) const = default;
};

// A leaf node source other than the three fails with Errc::unknown_value.
Status decode(Reader& r, LeafNode& out);
Status encode(Writer& w, const LeafNode& v);

// The bytes the leaf's signature covers. group_id and leaf_index take part
// for update and commit leaves only.
Result<Bytes> leaf_node_tbs(const LeafNode& leaf, BytesView group_id, std::uint32_t leaf_index);

}  // namespace lumafen::mls
