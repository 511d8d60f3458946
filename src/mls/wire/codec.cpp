/*
 * Primitive codec helpers on top of Reader and Writer: fixed-width integers, varint
 * length-prefixed blocks and opaque strings, and the presence octet of optionals. Short or bad
 * input becomes Errc::malformed, and oversize output becomes Errc::too_long. DecodeScope bounds
 * the memory that decoded vectors may hold. The outermost scope on a thread sets a budget
 * proportional to the input size, nested scopes share it, and charge and release move its running
 * total.
 */
#include "mls/wire/codec.h"

#include <algorithm>
#include <string>

namespace lumafen::mls {

namespace {
Status short_input(const char* what) { return fail(Errc::malformed, std::string("short input reading ") + what); }
}  // namespace

Status decode(Reader& r, std::uint8_t& v) { return r.u8(v) ? ok() : short_input("uint8"); }
Status decode(Reader& r, std::uint16_t& v) { return r.u16(v) ? ok() : short_input("uint16"); }
Status decode(Reader& r, std::uint32_t& v) { return r.u32(v) ? ok() : short_input("uint32"); }
Status decode(Reader& r, std::uint64_t& v) { return r.u64(v) ? ok() : short_input("uint64"); }

Status encode(Writer& w, std::uint8_t v) {
  w.u8(v);
  return ok();
}
Status encode(Writer& w, std::uint16_t v) {
  w.u16(v);
  return ok();
}
Status encode(Writer& w, std::uint32_t v) {
  w.u32(v);
  return ok();
}
Status encode(Writer& w, std::uint64_t v) {
  w.u64(v);
  return ok();
}

// On success `body` reads only the bytes covered by the length prefix.
Status decode_block(Reader& r, Reader& body) {
  if (!r.varint_sub(body)) return fail(Errc::malformed, "bad or short vector length");
  return ok();
}

Status encode_block(Writer& w, const Writer& body) {
  if (!w.varint_bytes(body.data())) return fail(Errc::too_long, "vector longer than 2^30 - 1 bytes");
  return ok();
}

Status decode_opaque(Reader& r, Bytes& out) {
  BytesView v;
  if (!r.varint_bytes(v)) return fail(Errc::malformed, "bad or short vector length");
  // Copies out of the reader's buffer, so `out` stays valid after the input is gone.
  out.assign(v.begin(), v.end());
  return ok();
}

Status decode_opaque(Reader& r, SecretBytes& out) {
  BytesView v;
  if (!r.varint_bytes(v)) return fail(Errc::malformed, "bad or short vector length");
  out = SecretBytes(v);
  return ok();
}

Status encode_opaque(Writer& w, BytesView b) {
  if (!w.varint_bytes(b)) return fail(Errc::too_long, "vector longer than 2^30 - 1 bytes");
  return ok();
}

// One open budget per thread. Null means no scope is active, and charge then always succeeds.
thread_local DecodeScope::Budget* DecodeScope::open_ = nullptr;

// A nested scope keeps the outer budget. Only the outermost one sets a limit, e.g.
// decode_memory_per_input_byte * 100 + decode_memory_allowance for a 100-byte input.
DecodeScope::DecodeScope(std::size_t input_size) : enclosing_(open_) {
  if (enclosing_) return;
  own_.limit = decode_memory_per_input_byte * input_size + decode_memory_allowance;
  open_ = &own_;
}

DecodeScope::~DecodeScope() {
  // Only the outermost scope clears the pointer, ending the budget for the thread.
  if (!enclosing_) open_ = nullptr;
}

Status DecodeScope::charge(std::size_t bytes) {
  Budget* b = open_;
  if (b == nullptr) return ok();
  // Compares against the remaining room instead of adding, so a huge `bytes` cannot wrap held +
  // bytes; charge never lets held exceed limit.
  if (bytes > b->limit - b->held)
    return fail(Errc::malformed, "decoded vectors would hold more than " + std::to_string(b->limit) + " bytes");
  b->held += bytes;
  return ok();
}

void DecodeScope::release(std::size_t bytes) {
  // Clamped, so releasing more than is held stops at zero instead of wrapping.
  if (Budget* b = open_) b->held -= std::min(bytes, b->held);
}

Status decode_presence(Reader& r, bool& present) {
  std::uint8_t p = 0;
  if (!r.u8(p)) return short_input("optional");
  // Only 0 or 1 is accepted; e.g. an octet of 2 is malformed.
  if (p > 1) return fail(Errc::malformed, "optional presence octet " + std::to_string(p));
  present = p == 1;
  return ok();
}

}  // namespace lumafen::mls
