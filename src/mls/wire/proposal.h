#pragma once
// The seven proposals, a Proposal holding one of them, and ProposalOrRef as
// a commit lists them: inline, or by the reference of one sent earlier.
#include <cstdint>
#include <variant>

#include "common/bytes.h"
#include "mls/wire/codec.h"
#include "mls/wire/extension.h"
#include "mls/wire/key_package.h"
#include "mls/wire/leaf_node.h"
#include "mls/wire/pre_shared_key_id.h"
#include "mls/wire/registry.h"

namespace lumafen::mls {

struct Add {
  KeyPackage key_package;
  bool operator==(const Add&) const = default;
};

struct Update {
  LeafNode leaf_node;
  bool operator==(const Update&) const = default;
};

struct Remove {
  std::uint32_t removed = 0;
  bool operator==(const Remove&) const = default;
};

struct PreSharedKey {
  PreSharedKeyId psk;
  bool operator==(const PreSharedKey&) const = default;
};

struct ReInit {
  Bytes group_id;
  ProtocolVersion version = ProtocolVersion::mls10;
  CipherSuiteId cipher_suite = 0;
  ExtensionList extensions;
  bool operator==(const ReInit&) const = default;
};

struct ExternalInit {
  Bytes kem_output;
  bool operator==(const ExternalInit&) const = default;
};

struct GroupContextExtensions {
  ExtensionList extensions;
  bool operator==(const GroupContextExtensions&) const = default;
};

Status decode(Reader& r, Add& out);
Status encode(Writer& w, const Add& v);
Status decode(Reader& r, Update& out);
Status encode(Writer& w, const Update& v);
Status decode(Reader& r, Remove& out);
Status encode(Writer& w, const Remove& v);
Status decode(Reader& r, PreSharedKey& out);
Status encode(Writer& w, const PreSharedKey& v);
Status decode(Reader& r, ReInit& out);
Status encode(Writer& w, const ReInit& v);
Status decode(Reader& r, ExternalInit& out);
Status encode(Writer& w, const ExternalInit& v);
Status decode(Reader& r, GroupContextExtensions& out);
Status encode(Writer& w, const GroupContextExtensions& v);

struct Proposal {
  // In the order of their proposal types 1..7.
  std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit, GroupContextExtensions> value;

  ProposalType proposal_type() const { return static_cast<ProposalType>(value.index() + 1); }
  bool operator==(const Proposal&) const = default;
};

// A proposal type other than the seven cannot be parsed (its body has no
// length) and fails with Errc::unknown_value.
Status decode(Reader& r, Proposal& out);
Status encode(Writer& w, const Proposal& v);

enum class ProposalOrRefType : std::uint8_t {
  proposal = 1,
  reference = 2,
};

// ProposalRef: the RefHash of the AuthenticatedContent that carried it.
struct ProposalRef {
  Bytes value;
  bool operator==(const ProposalRef&) const = default;
};

struct ProposalOrRef {
  std::variant<Proposal, ProposalRef> value;

  ProposalOrRefType type() const {
    return value.index() == 0 ? ProposalOrRefType::proposal : ProposalOrRefType::reference;
  }
  bool operator==(const ProposalOrRef&) const = default;
};

Status decode(Reader& r, ProposalRef& out);
Status encode(Writer& w, const ProposalRef& v);
Status decode(Reader& r, ProposalOrRef& out);
Status encode(Writer& w, const ProposalOrRef& v);

}  // namespace lumafen::mls
