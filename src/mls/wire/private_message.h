#pragma once
// An encrypted message: the sender data and the content are sealed under keys
// from the secret tree; group, epoch, content type and authenticated data
// stay in the clear. Also the two AADs the sealing binds.
#include <cstdint>

#include "common/bytes.h"
#include "mls/wire/codec.h"
#include "mls/wire/framed_content.h"

namespace lumafen::mls {

struct PrivateMessage {
  Bytes group_id;
  std::uint64_t epoch = 0;
  ContentType content_type = ContentType::application;
  Bytes authenticated_data;
  Bytes encrypted_sender_data;
  Bytes ciphertext;
  bool operator==(const PrivateMessage&) const = default;
};

// A content type other than the three fails with Errc::unknown_value: the
// plaintext could not be parsed.
Status decode(Reader& r, PrivateMessage& out);
Status encode(Writer& w, const PrivateMessage& v);

// PrivateContentAAD of the content ciphertext.
Result<Bytes> private_content_aad(const PrivateMessage& msg);
// SenderDataAAD of the encrypted sender data.
Result<Bytes> sender_data_aad(const PrivateMessage& msg);

}  // namespace lumafen::mls
