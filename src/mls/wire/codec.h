#pragma once
// The TLS presentation-language codec of the wire structures, over the shared
// Reader and Writer: integers, enums, opaque<V>, fixed arrays, T<V> vectors
// and optional<T>. Each structure provides
//   Status decode(Reader&, T&);  Status encode(Writer&, const T&);
// next to its definition, found by argument-dependent lookup.
//
// Decoding never reads past its input, and vectors grow only with the items
// their bytes actually hold (a length is never used to reserve memory). What
// the vectors of one decode may hold is bounded by its input: see
// DecodeScope.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/bytes.h"
#include "common/reader.h"
#include "common/secret.h"
#include "common/writer.h"
#include "mls/result.h"

namespace lumafen::mls {

Status decode(Reader& r, std::uint8_t& v);
Status decode(Reader& r, std::uint16_t& v);
Status decode(Reader& r, std::uint32_t& v);
Status decode(Reader& r, std::uint64_t& v);
Status encode(Writer& w, std::uint8_t v);
Status encode(Writer& w, std::uint16_t v);
Status encode(Writer& w, std::uint32_t v);
Status encode(Writer& w, std::uint64_t v);

// Enums travel as their underlying integer. Any value decodes; a structure
// that selects on one refuses the values it does not know.
template <class E>
  requires std::is_enum_v<E>
Status decode(Reader& r, E& v) {
  std::underlying_type_t<E> raw{};
  LF_MLS_TRY(decode(r, raw));
  v = static_cast<E>(raw);
  return ok();
}

template <class E>
  requires std::is_enum_v<E>
Status encode(Writer& w, E v) {
  return encode(w, static_cast<std::underlying_type_t<E>>(v));
}

// opaque data<V>
Status decode_opaque(Reader& r, Bytes& out);
Status decode_opaque(Reader& r, SecretBytes& out);
Status encode_opaque(Writer& w, BytesView b);

// opaque data[N]
template <std::size_t N>
Status decode(Reader& r, std::array<std::uint8_t, N>& out) {
  BytesView v;
  if (!r.bytes(N, v)) return fail(Errc::malformed, "short input in a fixed-size field");
  for (std::size_t i = 0; i < N; ++i) out[i] = v[i];
  return ok();
}

template <std::size_t N>
Status encode(Writer& w, const std::array<std::uint8_t, N>& v) {
  w.bytes(v);
  return ok();
}

// Writes `body` as the contents of a <V> vector.
Status encode_block(Writer& w, const Writer& body);
// Reads the contents of a <V> vector as a reader of their own.
Status decode_block(Reader& r, Reader& body);

// The memory budget of one decode. An item can take a single input byte and
// still be hundreds of bytes in memory (a blank tree node 336, a proposal
// reference 416), and the travelling types are shared too widely to change.
// A cap on items per byte left would refuse sparse trees, whose blank runs
// are legitimate, or let one byte hold hundreds. Instead the storage of all
// vectors of a decode, counted at capacity and with the old buffer while one
// grows, stays within decode_memory_per_input_byte times the input plus
// decode_memory_allowance: 17 MiB for a 1 MiB input, so that even a tree
// built from it stays well under 64 MB. The allowance alone takes any tree of
// up to 2048 nodes, however sparse; beyond it an item of s bytes in memory
// needs about 3s/16 bytes of input (63 for a tree node, where a member's leaf
// brings some 1300). Opaque data needs no budget: all of it together is never
// more than the input.
//
// The outermost decode opens the budget (deserialize_with for a whole
// message, else the outermost vector for its own bytes); every decode nested
// in it, on the same thread, draws from it.
inline constexpr std::size_t decode_memory_per_input_byte = 16;
inline constexpr std::size_t decode_memory_allowance = std::size_t{1} << 20;

class DecodeScope {
 public:
  explicit DecodeScope(std::size_t input_size);
  ~DecodeScope();
  DecodeScope(const DecodeScope&) = delete;
  DecodeScope& operator=(const DecodeScope&) = delete;

  // Takes `bytes` from the open budget; fails when it would run out.
  static Status charge(std::size_t bytes);
  static void release(std::size_t bytes);

 private:
  struct Budget {
    std::size_t limit = 0;
    std::size_t held = 0;
  };
  static thread_local Budget* open_;
  Budget own_;
  Budget* enclosing_;
};

namespace detail {

// Doubles the vector's capacity, within the decode's budget.
template <class T>
Status grow_decoded(std::vector<T>& v) {
  const std::size_t old_capacity = v.capacity();
  const std::size_t capacity = old_capacity == 0 ? 1 : 2 * old_capacity;
  LF_MLS_TRY(DecodeScope::charge(capacity * sizeof(T)));
  v.reserve(capacity);
  DecodeScope::release(old_capacity * sizeof(T));
  return ok();
}

}  // namespace detail

// T items<V> with a per-item codec.
template <class T, class F>
Status decode_vector_with(Reader& r, std::vector<T>& out, F&& item) {
  Reader body;
  LF_MLS_TRY(decode_block(r, body));
  const DecodeScope scope(body.remaining());
  out.clear();
  while (!body.empty()) {
    const std::size_t before = body.remaining();
    T value{};
    LF_MLS_TRY(item(body, value));
    // Every item takes at least one byte; guards against an endless loop.
    if (body.remaining() == before) return fail(Errc::malformed, "vector item of no bytes");
    if (out.size() == out.capacity()) LF_MLS_TRY(detail::grow_decoded(out));
    out.push_back(std::move(value));
  }
  return ok();
}

template <class T, class F>
Status encode_vector_with(Writer& w, const std::vector<T>& items, F&& item) {
  Writer body;
  for (const auto& value : items) LF_MLS_TRY(item(body, value));
  return encode_block(w, body);
}

template <class T>
Status decode_vector(Reader& r, std::vector<T>& out) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return decode_opaque(r, out);
  } else {
    return decode_vector_with(r, out, [](Reader& b, T& v) { return decode(b, v); });
  }
}

template <class T>
Status encode_vector(Writer& w, const std::vector<T>& items) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return encode_opaque(w, items);
  } else {
    return encode_vector_with(w, items, [](Writer& b, const T& v) { return encode(b, v); });
  }
}

// A vector as a value of its own (uint8 items are opaque<V>).
template <class T>
Status decode(Reader& r, std::vector<T>& out) {
  return decode_vector(r, out);
}

template <class T>
Status encode(Writer& w, const std::vector<T>& items) {
  return encode_vector(w, items);
}

// optional<T>: a presence octet of 0 or 1, then the value when present.
Status decode_presence(Reader& r, bool& present);

template <class T>
Status decode(Reader& r, std::optional<T>& out) {
  bool present = false;
  LF_MLS_TRY(decode_presence(r, present));
  if (!present) {
    out.reset();
    return ok();
  }
  T value{};
  LF_MLS_TRY(decode(r, value));
  out = std::move(value);
  return ok();
}

template <class T>
Status encode(Writer& w, const std::optional<T>& v) {
  w.u8(v ? 1 : 0);
  if (v) LF_MLS_TRY(encode(w, *v));
  return ok();
}

// A whole message: decoding must take every byte; bytes left over fail with
// Errc::left_over, every other fault with its own code.
template <class T, class F>
Result<T> deserialize_with(BytesView in, F&& decoder) {
  const DecodeScope scope(in.size());
  Reader r(in);
  T value{};
  LF_MLS_TRY(decoder(r, value));
  if (!r.empty()) return fail(Errc::left_over, std::to_string(r.remaining()) + " bytes left over");
  return value;
}

template <class T>
Result<T> deserialize(BytesView in) {
  return deserialize_with<T>(in, [](Reader& r, T& v) { return decode(r, v); });
}

template <class T>
Result<Bytes> serialize(const T& value) {
  Writer w;
  LF_MLS_TRY(encode(w, value));
  return w.take();
}

}  // namespace lumafen::mls
