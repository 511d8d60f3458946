#pragma once
// Who sent a handshake or application message: a member by leaf index, an
// external sender by its index in external_senders, or a new member.
#include <cstdint>

#include "mls/wire/codec.h"

namespace lumafen::mls {

enum class SenderType : std::uint8_t {
  member = 1,
  external = 2,
  new_member_proposal = 3,
  new_member_commit = 4,
};

struct Sender {
  SenderType sender_type = SenderType::member;
  // leaf_index for a member, sender_index for an external sender; 0 otherwise.
  std::uint32_t index = 0;

  static Sender member(std::uint32_t leaf_index) { return {SenderType::member, leaf_index}; }
  bool operator==(const Sender&) const = default;
};

// A sender type other than the four fails with Errc::unknown_value.
Status decode(Reader& r, Sender& out);
Status encode(Writer& w, const Sender& v);

}  // namespace lumafen::mls
