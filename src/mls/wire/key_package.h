#pragma once
// A key package: what a client publishes so that others can add it to a group.
#include "common/bytes.h"
#include "mls/wire/codec.h"
#include "mls/wire/extension.h"
#include "mls/wire/leaf_node.h"
#include "mls/wire/registry.h"

namespace lumafen::mls {

struct KeyPackage {
  ProtocolVersion version = ProtocolVersion::mls10;
  CipherSuiteId cipher_suite = 0;
  Bytes init_key;
  LeafNode leaf_node;
  ExtensionList extensions;
  Bytes signature;
  bool operator==(const KeyPackage&) const = default;
};

Status decode(Reader& r, KeyPackage& out);
Status encode(Writer& w, const KeyPackage& v);

// The bytes the key package's signature covers.
Result<Bytes> key_package_tbs(const KeyPackage& kp);

}  // namespace lumafen::mls
