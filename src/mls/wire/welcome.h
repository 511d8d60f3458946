#pragma once
// A Welcome: the group secrets sealed to each new member's init key (named by
// the member's KeyPackageRef), and the GroupInfo sealed under the welcome key.
#include <vector>

#include "common/bytes.h"
#include "mls/wire/codec.h"
#include "mls/wire/hpke_ciphertext.h"
#include "mls/wire/registry.h"

namespace lumafen::mls {

struct EncryptedGroupSecrets {
  Bytes new_member;  // KeyPackageRef
  HpkeCiphertext encrypted_group_secrets;
  bool operator==(const EncryptedGroupSecrets&) const = default;
};

struct Welcome {
  CipherSuiteId cipher_suite = 0;
  std::vector<EncryptedGroupSecrets> secrets;
  Bytes encrypted_group_info;
  bool operator==(const Welcome&) const = default;
};

Status decode(Reader& r, EncryptedGroupSecrets& out);
Status encode(Writer& w, const EncryptedGroupSecrets& v);
Status decode(Reader& r, Welcome& out);
Status encode(Writer& w, const Welcome& v);

}  // namespace lumafen::mls
