#pragma once
// Extensions: a type and its data. The data always stays as its bytes, so an
// extension of any type, known or not, re-encodes exactly as it came. Known
// types are read from and made into an Extension with extension_body() and
// make_extension() (the ratchet tree's body lives with the tree nodes).
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "mls/wire/codec.h"
#include "mls/wire/credential.h"
#include "mls/wire/registry.h"

namespace lumafen::mls {

struct Extension {
  ExtensionType extension_type{};
  Bytes extension_data;
  bool operator==(const Extension&) const = default;
};

using ExtensionList = std::vector<Extension>;

Status decode(Reader& r, Extension& out);
Status encode(Writer& w, const Extension& v);

// The first extension of the given type, or nullptr.
const Extension* find_extension(const ExtensionList& list, ExtensionType type);

struct ApplicationId {
  static constexpr ExtensionType type = ExtensionType::application_id;
  Bytes application_id;
  bool operator==(const ApplicationId&) const = default;
};

struct RequiredCapabilities {
  static constexpr ExtensionType type = ExtensionType::required_capabilities;
  std::vector<ExtensionType> extension_types;
  std::vector<ProposalType> proposal_types;
  std::vector<CredentialType> credential_types;
  bool operator==(const RequiredCapabilities&) const = default;
};

struct ExternalPub {
  static constexpr ExtensionType type = ExtensionType::external_pub;
  Bytes external_pub;
  bool operator==(const ExternalPub&) const = default;
};

struct ExternalSender {
  Bytes signature_key;
  Credential credential;
  bool operator==(const ExternalSender&) const = default;
};

struct ExternalSenders {
  static constexpr ExtensionType type = ExtensionType::external_senders;
  std::vector<ExternalSender> senders;
  bool operator==(const ExternalSenders&) const = default;
};

Status decode(Reader& r, ApplicationId& out);
Status encode(Writer& w, const ApplicationId& v);
Status decode(Reader& r, RequiredCapabilities& out);
Status encode(Writer& w, const RequiredCapabilities& v);
Status decode(Reader& r, ExternalPub& out);
Status encode(Writer& w, const ExternalPub& v);
Status decode(Reader& r, ExternalSender& out);
Status encode(Writer& w, const ExternalSender& v);
Status decode(Reader& r, ExternalSenders& out);
Status encode(Writer& w, const ExternalSenders& v);

// The body of a known extension; its data must parse whole.
template <class T>
Result<T> extension_body(const Extension& ext) {
  if (ext.extension_type != T::type) return fail(Errc::invalid, "extension of another type");
  return deserialize<T>(ext.extension_data);
}

template <class T>
Result<Extension> make_extension(const T& body) {
  auto data = serialize(body);
  if (!data) return std::unexpected(std::move(data).error());
  return Extension{T::type, std::move(*data)};
}

}  // namespace lumafen::mls
