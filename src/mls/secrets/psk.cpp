/*
 * Chains a commit's PSKs, in list order, into one PSK secret; it starts from Nh zero bytes, which
 * are returned unchanged when the list is empty.
 */
#include "mls/secrets/psk.h"

#include "common/writer.h"
#include "mls/secrets/mls_crypto.h"

namespace lumafen::mls {

CryptoResult<SecretBytes> derive_psk_secret(const CipherSuite& suite, std::span<const PskInput> psks) {
  // PSKLabel carries index and count as uint16.
  if (psks.size() > 0xffff) return crypto_fail("too many PSKs");
  const auto count = static_cast<std::uint16_t>(psks.size());
  const SecretBytes zero = zero_secret(suite);
  SecretBytes secret = zero;
  for (std::uint16_t i = 0; i < count; ++i) {
    Writer label;
    label.bytes(psks[i].id);
    label.u16(i);
    label.u16(count);
    // Each PSK is extracted with the zero secret, then expanded under its encoded ID, index and
    // count, then extracted into the running secret; for example, the second of three uses the
    // label id followed by 00 01 00 03.
    const SecretBytes extracted = suite.kdf_extract(zero.view(), psks[i].psk);
    auto input = expand_with_label(suite, extracted.view(), "derived psk", label.data(), suite.kdf_length());
    if (!input) return input;
    secret = suite.kdf_extract(input->view(), secret.view());
  }
  return secret;
}

}  // namespace lumafen::mls
