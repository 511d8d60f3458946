#pragma once
// Names a pre-shared key: an external one by its id, or a resumption secret
// of an earlier epoch of some group; with a fresh nonce either way.
#include <cstdint>

#include "common/bytes.h"
#include "mls/wire/codec.h"

namespace lumafen::mls {

enum class PskType : std::uint8_t {
  external = 1,
  resumption = 2,
};

enum class ResumptionPskUsage : std::uint8_t {
  application = 1,
  reinit = 2,
  branch = 3,
};

struct PreSharedKeyId {
  PskType psktype = PskType::external;
  Bytes psk_id;  // external
  ResumptionPskUsage usage = ResumptionPskUsage::application;  // resumption
  Bytes psk_group_id;                                          // resumption
  std::uint64_t psk_epoch = 0;                                 // resumption
  Bytes psk_nonce;
  bool operator==(const PreSharedKeyId&) const = default;
};

// A psktype other than external or resumption fails with Errc::unknown_value.
Status decode(Reader& r, PreSharedKeyId& out);
Status encode(Writer& w, const PreSharedKeyId& v);

}  // namespace lumafen::mls
