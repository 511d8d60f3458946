#pragma once
// What a client supports: versions, suites, extensions, proposals and
// credential types, each a plain list of code points.
#include <vector>

#include "mls/wire/codec.h"
#include "mls/wire/registry.h"

namespace lumafen::mls {

struct Capabilities {
  std::vector<ProtocolVersion> versions;
  std::vector<CipherSuiteId> cipher_suites;
  std::vector<ExtensionType> extensions;
  std::vector<ProposalType> proposals;
  std::vector<CredentialType> credentials;
  bool operator==(const Capabilities&) const = default;
};

Status decode(Reader& r, Capabilities& out);
Status encode(Writer& w, const Capabilities& v);

}  // namespace lumafen::mls
