#pragma once
// The envelope of everything that travels: protocol version mls10, a wire
// format, and the message of that format.
#include <variant>

#include "mls/wire/codec.h"
#include "mls/wire/group_info.h"
#include "mls/wire/key_package.h"
#include "mls/wire/private_message.h"
#include "mls/wire/public_message.h"
#include "mls/wire/registry.h"
#include "mls/wire/welcome.h"

namespace lumafen::mls {

struct MlsMessage {
  // In the order of their wire formats 1..5.
  std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> body;

  WireFormat wire_format() const { return static_cast<WireFormat>(body.index() + 1); }
  bool operator==(const MlsMessage&) const = default;
};

// A version other than mls10, or a wire format other than the five, fails
// with Errc::unknown_value.
Status decode(Reader& r, MlsMessage& out);
Status encode(Writer& w, const MlsMessage& v);

}  // namespace lumafen::mls
