/*
 * Reads big- and little-endian integers, raw byte runs and length-prefixed fields from a BytesView
 * that narrows from the front as each read succeeds. Each read checks the length before it touches
 * a byte. The composite reads varint_bytes, u8_prefixed and u16_prefixed put the reader back when
 * any part fails, so a failed read leaves the position unchanged. Sub-readers and returned views
 * point into the parent's memory and stay valid only while that input does.
 */
#include "common/reader.h"

namespace lumafen {

namespace {
// Builds the value most significant byte first, and n may be less than sizeof(T): u24 reads 01 02
// 03 as 0x010203 into a uint32.
template <class T>
bool read_be(BytesView& in, std::size_t n, T& out) {
  if (in.size() < n) return false;
  T v = 0;
  for (std::size_t i = 0; i < n; ++i) v = static_cast<T>((v << 8) | in[i]);
  out = v;
  in = in.subspan(n);
  return true;
}
template <class T>
bool read_le(BytesView& in, T& out) {
  if (in.size() < sizeof(T)) return false;
  T v = 0;
  // Walks from the last byte down, so 01 00 00 00 yields 1.
  for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | in[i]);
  out = v;
  in = in.subspan(sizeof(T));
  return true;
}
}  // namespace

bool Reader::u8(std::uint8_t& out) { return read_be(in_, 1, out); }
bool Reader::u16(std::uint16_t& out) { return read_be(in_, 2, out); }
bool Reader::u24(std::uint32_t& out) { return read_be(in_, 3, out); }
bool Reader::u32(std::uint32_t& out) { return read_be(in_, 4, out); }
bool Reader::u64(std::uint64_t& out) { return read_be(in_, 8, out); }
bool Reader::u32_le(std::uint32_t& out) { return read_le(in_, out); }
bool Reader::u64_le(std::uint64_t& out) { return read_le(in_, out); }

bool Reader::bytes(std::size_t n, BytesView& out) {
  if (in_.size() < n) return false;
  out = in_.first(n);
  in_ = in_.subspan(n);
  return true;
}

bool Reader::copy(std::size_t n, Bytes& out) {
  BytesView v;
  if (!bytes(n, v)) return false;
  out.assign(v.begin(), v.end());
  return true;
}

bool Reader::skip(std::size_t n) {
  BytesView v;
  return bytes(n, v);
}

bool Reader::sub(std::size_t n, Reader& out) {
  BytesView v;
  if (!bytes(n, v)) return false;
  out = Reader(v);
  return true;
}

bool Reader::varint(std::uint64_t& out) {
  if (in_.empty()) return false;
  const std::uint8_t prefix = in_[0] >> 6;
  if (prefix == 3) return false;
  // The top two bits of the first byte give a length of 1, 2 or 4. For example, 40 25 has prefix 1
  // and length 2, with v = 0x25; since that is below 0x40 it is refused as not minimal.
  const std::size_t len = std::size_t{1} << prefix;
  if (in_.size() < len) return false;
  std::uint64_t v = in_[0] & 0x3f;
  for (std::size_t i = 1; i < len; ++i) v = (v << 8) | in_[i];
  // Minimal encoding: a value that fits a shorter form must use it.
  if ((len == 2 && v < 0x40) || (len == 4 && v < 0x4000)) return false;
  out = v;
  in_ = in_.subspan(len);
  return true;
}

bool Reader::varint_bytes(BytesView& out) {
  // n is checked against what is left after the length, so the bytes call below cannot fail; save
  // puts the consumed length back when n is too large.
  Reader save = *this;
  std::uint64_t n;
  if (!varint(n) || n > in_.size()) {
    *this = save;
    return false;
  }
  return bytes(static_cast<std::size_t>(n), out);
}

bool Reader::varint_sub(Reader& out) {
  BytesView v;
  if (!varint_bytes(v)) return false;
  out = Reader(v);
  return true;
}

bool Reader::u8_prefixed(Reader& out) {
  Reader save = *this;
  std::uint8_t n;
  // When the length byte reads but the body is short, the length has already been consumed, and
  // save restores it.
  if (!u8(n) || !sub(n, out)) {
    *this = save;
    return false;
  }
  return true;
}

bool Reader::u16_prefixed(Reader& out) {
  Reader save = *this;
  std::uint16_t n;
  if (!u16(n) || !sub(n, out)) {
    *this = save;
    return false;
  }
  return true;
}

}  // namespace lumafen
