#pragma once
// The one bounded reader for untrusted bytes. Every read checks the remaining
// length first and fails without moving on a short input; nothing it returns
// points outside the input. Callers decide whether bytes left over are an error.
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace lumafen {

class Reader {
 public:
  Reader() = default;
  explicit Reader(BytesView in) : in_(in) {}

  std::size_t remaining() const { return in_.size(); }
  bool empty() const { return in_.empty(); }
  BytesView rest() const { return in_; }

  // Big-endian integers.
  bool u8(std::uint8_t& out);
  bool u16(std::uint16_t& out);
  bool u24(std::uint32_t& out);
  bool u32(std::uint32_t& out);
  bool u64(std::uint64_t& out);
  // Little-endian integers.
  bool u32_le(std::uint32_t& out);
  bool u64_le(std::uint64_t& out);

  // The next n bytes as a view into the input.
  bool bytes(std::size_t n, BytesView& out);
  bool copy(std::size_t n, Bytes& out);
  bool skip(std::size_t n);
  // The next n bytes as a reader of their own.
  bool sub(std::size_t n, Reader& out);

  // MLS variable-length integer (RFC 9420 2.1.2): 1, 2 or 4 bytes, minimal
  // form only, the 0b11 prefix refused.
  bool varint(std::uint64_t& out);
  // A <V> vector: a varint length, then that many bytes.
  bool varint_bytes(BytesView& out);
  bool varint_sub(Reader& out);

  // Length-prefixed with a fixed-width big-endian length.
  bool u8_prefixed(Reader& out);
  bool u16_prefixed(Reader& out);

 private:
  BytesView in_;
};

}  // namespace lumafen
