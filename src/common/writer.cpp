/*
 * Appends integers to the buffer high byte first (low byte first for the _le forms).
 * Length-prefixed blocks let a body fill a separate inner Writer, whose size then becomes the
 * prefix.
 */
#include "common/writer.h"

namespace lumafen {

namespace {
void put_be(Bytes& out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_le(Bytes& out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

void Writer::u16(std::uint16_t v) { put_be(out_, v, 2); }
void Writer::u24(std::uint32_t v) { put_be(out_, v, 3); }
void Writer::u32(std::uint32_t v) { put_be(out_, v, 4); }
void Writer::u64(std::uint64_t v) { put_be(out_, v, 8); }
void Writer::u32_le(std::uint32_t v) { put_le(out_, v, 4); }
void Writer::u64_le(std::uint64_t v) { put_le(out_, v, 8); }

// The first byte's top two bits give the length: 00 for one byte, 01 for two, 10 for four. For
// 300, 300 | 0x4000 = 0x412C is written as 41 2C; from 2^30 on nothing is written.
bool Writer::varint(std::uint64_t v) {
  if (v < 0x40) {
    put_be(out_, v, 1);
  } else if (v < 0x4000) {
    put_be(out_, v | 0x4000, 2);
  } else if (v < 0x40000000) {
    put_be(out_, v | 0x80000000u, 4);
  } else {
    return false;
  }
  return true;
}

bool Writer::varint_bytes(BytesView b) {
  if (!varint(b.size())) return false;
  bytes(b);
  return true;
}

bool Writer::varint_block(const std::function<bool(Writer&)>& body) {
  Writer inner;
  if (!body(inner)) return false;
  return varint_bytes(inner.data());
}

// If body writes more than 65535 bytes, nothing reaches out_, because body only ever wrote into
// inner.
bool Writer::u16_block(const std::function<void(Writer&)>& body) {
  Writer inner;
  body(inner);
  if (inner.size() > 0xffff) return false;
  u16(static_cast<std::uint16_t>(inner.size()));
  bytes(inner.data());
  return true;
}

}  // namespace lumafen
