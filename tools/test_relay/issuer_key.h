#pragma once
// The test relay's token issuer: an RSA private key on OpenSSL that signs
// blinded messages raw and checks finished tokens with RSASSA-PSS.
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"

namespace lumafen::test_relay {

class IssuerKey {
 public:
  static std::optional<IssuerKey> generate(int bits);
  // A PEM private key (PKCS#8 or PKCS#1).
  static std::optional<IssuerKey> load_pem(const std::string& path);

  std::size_t modulus_bytes() const;
  // SubjectPublicKeyInfo DER of the public half.
  Bytes public_der() const;
  // m^d mod n for a k-byte big-endian m < n; none for any other input.
  std::optional<Bytes> blind_sign(BytesView blinded) const;
  // RSASSA-PSS, SHA-384, MGF1-SHA-384, salt 48.
  bool verify(BytesView message, BytesView signature) const;
  // The private key as PEM (PKCS#8), for handing a key to another process.
  std::string private_pem() const;

 private:
  std::shared_ptr<void> pkey_;  // EVP_PKEY*, shared read-only between threads
};

}  // namespace lumafen::test_relay
