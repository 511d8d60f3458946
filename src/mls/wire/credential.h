#pragma once
// Who a member claims to be: a basic identity, or an X.509 chain kept as the
// DER bytes of each certificate (not interpreted here).
#include <vector>

#include "common/bytes.h"
#include "mls/wire/codec.h"
#include "mls/wire/registry.h"

namespace lumafen::mls {

struct Certificate {
  Bytes cert_data;
  bool operator==(const Certificate&) const = default;
};

struct Credential {
  CredentialType credential_type = CredentialType::basic;
  Bytes identity;                         // basic
  std::vector<Certificate> certificates;  // x509

  static Credential basic(BytesView identity) { return {CredentialType::basic, to_bytes(identity), {}}; }
  bool operator==(const Credential&) const = default;
};

Status decode(Reader& r, Certificate& out);
Status encode(Writer& w, const Certificate& v);
// A credential type other than basic or x509 cannot be parsed (its body has
// no length) and fails with Errc::unknown_value.
Status decode(Reader& r, Credential& out);
Status encode(Writer& w, const Credential& v);

}  // namespace lumafen::mls
