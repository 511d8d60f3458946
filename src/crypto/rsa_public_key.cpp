#include "crypto/rsa_public_key.h"

namespace lumafen {

CryptoResult<RsaPublicKey> parse_issuer_key_der(BytesView) { return crypto_fail("bad issuance key"); }

}  // namespace lumafen
