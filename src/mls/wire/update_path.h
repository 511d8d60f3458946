#pragma once
// The new leaf and the new public keys up a committer's filtered direct path,
// each with its path secret sealed to the resolution of the copath child.
#include <vector>

#include "common/bytes.h"
#include "mls/wire/codec.h"
#include "mls/wire/hpke_ciphertext.h"
#include "mls/wire/leaf_node.h"

namespace lumafen::mls {

struct UpdatePathNode {
  Bytes encryption_key;
  std::vector<HpkeCiphertext> encrypted_path_secret;
  bool operator==(const UpdatePathNode&) const = default;
};

struct UpdatePath {
  LeafNode leaf_node;
  std::vector<UpdatePathNode> nodes;
  bool operator==(const UpdatePath&) const = default;
};

Status decode(Reader& r, UpdatePathNode& out);
Status encode(Writer& w, const UpdatePathNode& v);
Status decode(Reader& r, UpdatePath& out);
Status encode(Writer& w, const UpdatePath& v);

}  // namespace lumafen::mls
