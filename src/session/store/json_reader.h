#pragma once
// A small pull reader for JSON text, for the files whose fault descriptions
// must read exactly as ours do. It keeps the first fault with its position,
// " at line {} column {}", lines from 1 and columns counting the line's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumafen {

class JsonCursor {
 public:
  static constexpr int kEnd = -1;

  explicit JsonCursor(std::string_view text) : text_(text) {}

  // Skips space, tab, line feed and carriage return; the next byte or kEnd.
  int skip_ws();
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd; }
  void eat() { ++pos_; }

  // Each records a fault and returns false: at the byte last peeked at, or
  // where the reader stands.
  bool fail_at_peek(std::string description);
  bool fail_here(std::string description);

  // At an opening quote: the unescaped text, which must be valid UTF-8.
  bool string(std::string& out);
  // After the first letter of null/true/false was eaten: the rest of it.
  bool ident(std::string_view rest);
  // Any one value, checked for syntax and dropped. Nested values need no
  // recursion, so depth costs no stack.
  bool skip_value();
  // The value at the cursor is not of the type wanted: consumes a scalar and
  // fails with "invalid type: {found}, expected {expected}", or with the
  // value's own syntax fault.
  bool invalid_type(std::string_view expected);
  // A non-negative integer without fraction or exponent, at most `max`.
  bool unsigned_integer(std::uint64_t max, std::uint64_t& out);

  const std::string& fault() const { return fault_; }

 private:
  bool fail_at(std::size_t index, std::string description);
  bool scan_string(std::string* out);
  bool hex_escape(unsigned& out);
  bool skip_number();
  bool number(bool positive, std::string& found);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string fault_;
};

}  // namespace lumafen
