#pragma once
// The one writer for wire bytes: integers, raw bytes and length-prefixed blocks.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/bytes.h"

namespace lumafen {

class Writer {
 public:
  Writer() = default;

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v);
  void u24(std::uint32_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void u32_le(std::uint32_t v);
  void u64_le(std::uint64_t v);
  void bytes(BytesView b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }

  // MLS variable-length integer; returns false for values above 2^30 - 1.
  [[nodiscard]] bool varint(std::uint64_t v);
  // A <V> vector: varint length, then the bytes.
  [[nodiscard]] bool varint_bytes(BytesView b);
  // A <V> vector whose contents `body` writes.
  [[nodiscard]] bool varint_block(const std::function<bool(Writer&)>& body);
  // A block with a 16-bit length; false when the body is over 65535 bytes.
  [[nodiscard]] bool u16_block(const std::function<void(Writer&)>& body);

  void reserve(std::size_t n) { out_.reserve(n); }
  std::size_t size() const { return out_.size(); }
  const Bytes& data() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

}  // namespace lumafen
