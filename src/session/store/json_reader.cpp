/*
 * Reads JSON text byte by byte through JsonCursor, whose pos_ only moves forward and whose fault_
 * keeps the first fault with its line and column. Callers peek, eat and call string, ident,
 * unsigned_integer or skip_value in the order their format needs, and every method returns false
 * once a fault is recorded. invalid_type reads the scalar it finds so the fault can name it;
 * number describes numbers and format_float prints floats. skip_value checks any nested value with
 * a stack of open brackets instead of recursion.
 */
#include "session/store/json_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/utf8.h"

namespace lumafen {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is no hex digit; hex_escape turns that into "invalid escape".
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The shortest text that reads back as v: digits with a decimal point, or an
// exponent form for very large and very small magnitudes ("1e20", "1.5e-7").
std::string format_float(double v) {
  // Both zeros skip the digit search, and the sign bit keeps -0.0 apart from 0.0.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[40];
  int p = 1;
  // Tries 1 to 16 significant digits and stops at the first count that strtod reads back as
  // exactly v; when none does, p ends at 17, enough for any double. Example: 0.1 stops at p=1 with
  // "1e-01".
  for (; p < 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::snprintf(buf, sizeof buf, "%.*e", p - 1, v);
  std::string s(buf);
  std::string sign;
  if (s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  // The e-format always has an exponent, so e is found, and exp10 is the power of ten of the first
  // digit.
  const std::size_t e = s.find('e');
  const int exp10 = std::atoi(s.c_str() + e + 1);
  std::string digits;
  for (std::size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int len = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |v| < 10^kk
  // k is how many zeros follow the digits before the decimal point; a negative k means the point
  // falls inside or before them.
  const int k = kk - len;
  std::string out;
  // Worked cases: 1500 gives digits "15", kk=4, k=2 and "1500.0"; 3.25 gives kk=1 and "3.25";
  // 0.00015 gives kk=-3 and "0.00015"; 1.5e-7 gives kk=-6 and the exponent form "1.5e-7", as does
  // 1e20 with kk=21 and "1e20".
  if (k >= 0 && kk <= 16) {
    out = digits + std::string(k, '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out = digits.substr(0, kk) + "." + digits.substr(kk);
  } else if (kk > -5 && kk <= 0) {
    out = "0." + std::string(-kk, '0') + digits;
  } else {
    out = digits.substr(0, 1);
    if (len > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(kk - 1);
  }
  return sign + out;
}

}  // namespace

// Returns the first byte that is not one of the four JSON whitespace bytes, through peek, so
// callers can branch on it at once.
int JsonCursor::skip_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
  return peek();
}

bool JsonCursor::fail_at(std::size_t index, std::string description) {
  // A later call leaves fault_ as it is and only returns false, so callers that fail again on the
  // way out keep the first text.
  if (!fault_.empty()) return false;
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  fault_ = std::move(description) + " at line " + std::to_string(line) + " column " +
           std::to_string(index - line_start);
  return false;
}

bool JsonCursor::fail_at_peek(std::string description) {
  // The column of the byte looked at, counted from 1.
  return fail_at(pos_ < text_.size() ? pos_ + 1 : pos_, std::move(description));
}

// pos_ equals the 1-based column of the byte last eaten, since that byte sits at pos_ - 1.
bool JsonCursor::fail_here(std::string description) { return fail_at(pos_, std::move(description)); }

bool JsonCursor::ident(std::string_view rest) {
  for (char want : rest) {
    const int c = peek();
    if (c == kEnd) return fail_here("EOF while parsing a value");
    // Each byte is eaten before the comparison, so a mismatch is reported at the column of the
    // wrong byte.
    eat();
    if (c != static_cast<unsigned char>(want)) return fail_here("expected ident");
  }
  return true;
}

bool JsonCursor::hex_escape(unsigned& out) {
  // With fewer than four bytes left the cursor jumps to the end, so the EOF fault points past the
  // last byte.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(static_cast<unsigned char>(text_[pos_]));
    // Eaten before the check, so an invalid digit is reported at its own column.
    eat();
    if (v < 0) return fail_here("invalid escape");
    out = out * 16 + static_cast<unsigned>(v);
  }
  return true;
}

// With out == nullptr the string is only checked for its syntax, as for a
// value that is skipped: surrogates and UTF-8 are then not looked at.
bool JsonCursor::scan_string(std::string* out) {
  eat();  // the opening quote
  std::string text;
  // Bytes from 0x80 up pass through as they are, since peek returns them unsigned; only the escape
  // rules and the final UTF-8 check limit them.
  for (;;) {
    const int c = peek();
    if (c == kEnd) return fail_here("EOF while parsing a string");
    eat();
    if (c == '"') break;
    if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      if (out) text += static_cast<char>(c);
      continue;
    }
    const int e = peek();
    if (e == kEnd) return fail_here("EOF while parsing a string");
    eat();
    switch (e) {
      case '"': text += '"'; break;
      case '\\': text += '\\'; break;
      case '/': text += '/'; break;
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'u': {
        unsigned n = 0;
        if (!hex_escape(n)) return false;
        // A skipped string stops after the four hex digits, so surrogates are not paired there.
        if (!out) break;
        char32_t cp = n;
        // A low surrogate with no high one before it is refused.
        if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (n >= 0xD800 && n <= 0xDBFF) {
          for (char want : {'\\', 'u'}) {
            const int s = peek();
            if (s == kEnd) return fail_here("EOF while parsing a string");
            eat();
            if (s != want) return fail_here("unexpected end of hex escape");
          }
          unsigned low = 0;
          if (!hex_escape(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          cp = 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8_append(text, cp);
        break;
      }
      default:
        return fail_here("invalid escape");
    }
  }
  if (out) {
    // The whole text is checked because raw bytes were copied unchecked; the fault stands after
    // the closing quote.
    if (!utf8_valid(text)) return fail_here("invalid unicode code point");
    *out = std::move(text);
  }
  return true;
}

bool JsonCursor::string(std::string& out) { return scan_string(&out); }

// The syntax of a number inside a skipped value.
bool JsonCursor::skip_number() {
  // Each offending byte is eaten before the fault, so the column points at it; a digit after a
  // leading zero is reported through fail_at_peek.
  if (peek() == '-') eat();
  const int first = peek();
  if (first == '0') {
    eat();
    if (is_digit(peek())) return fail_at_peek("invalid number");
  } else if (is_digit(first)) {
    while (is_digit(peek())) eat();
  } else {
    if (first != kEnd) eat();
    return fail_here("invalid number");
  }
  if (peek() == '.') {
    eat();
    const int d = peek();
    if (d != kEnd) eat();
    if (!is_digit(d)) return fail_here("invalid number");
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    const int d = peek();
    if (d != kEnd) eat();
    if (!is_digit(d)) return fail_here("invalid number");
    while (is_digit(peek())) eat();
  }
  return true;
}

// A number read as a value, described as the type it has: an integer when it
// has no fraction or exponent and fits 64 bits, else a floating-point number.
bool JsonCursor::number(bool positive, std::string& found) {
  // For a negative number the caller has already eaten the '-', so the literal starts one byte
  // back and includes it.
  const std::size_t start = positive ? pos_ : pos_ - 1;
  const int first = peek();
  if (first == kEnd) return fail_here("EOF while parsing a value");
  eat();
  bool integral = true;
  if (first == '0') {
    if (is_digit(peek())) return fail_at_peek("invalid number");
  } else if (is_digit(first)) {
    while (is_digit(peek())) eat();
  } else {
    return fail_here("invalid number");
  }
  if (peek() == '.') {
    integral = false;
    eat();
    if (!is_digit(peek()))
      return fail_at_peek(peek() == kEnd ? "EOF while parsing a value" : "invalid number");
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    integral = false;
    eat();
    if (peek() == '+' || peek() == '-') eat();
    const int d = peek();
    if (d == kEnd) return fail_here("EOF while parsing a value");
    eat();
    if (!is_digit(d)) return fail_here("invalid number");
    while (is_digit(peek())) eat();
  }
  const std::string literal(text_.substr(start, pos_ - start));
  if (integral) {
    // The sign is cut off so the digits build an unsigned magnitude.
    const std::string_view digits = std::string_view(literal).substr(positive ? 0 : 1);
    std::uint64_t v = 0;
    bool fits = true;
    for (char c : digits) {
      const unsigned d = static_cast<unsigned>(c - '0');
      // Stops before v * 10 + d would pass UINT64_MAX; a literal that does not fit falls through
      // to strtod and is described as a float.
      if (v > (UINT64_MAX - d) / 10) {
        fits = false;
        break;
      }
      v = v * 10 + d;
    }
    // A negative integer must fit 64 signed bits, and minus zero is a float.
    if (fits && positive) {
      found = "integer `" + std::to_string(v) + "`";
      return true;
    }
    // v == 2^63 still allows -9223372036854775808; "-0" has v == 0 and goes on to strtod, which
    // formats it as "-0.0".
    if (fits && v != 0 && v <= (std::uint64_t{1} << 63)) {
      found = "integer `-" + std::to_string(v) + "`";
      return true;
    }
  }
  const double d = std::strtod(literal.c_str(), nullptr);
  // A literal beyond double's range is a fault, not infinity.
  if (std::isinf(d)) return fail_here("number out of range");
  found = "floating point `" + format_float(d) + "`";
  return true;
}

bool JsonCursor::invalid_type(std::string_view expected) {
  std::string found;
  // Scalars are read to their end so the fault names the value and stands after it; a bracket or
  // brace is not consumed and is only named as a sequence or map.
  switch (peek()) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    // The minus is eaten here, which is why number is told the value is negative.
    case '-':
      eat();
      if (!number(false, found)) return false;
      break;
    case '"': {
      std::string s;
      if (!string(s)) return false;
      found = "string " + debug_quoted(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    case kEnd: return fail_here("EOF while parsing a value");
    default:
      if (is_digit(peek())) {
        if (!number(true, found)) return false;
        break;
      }
      return fail_at_peek("expected value");
  }
  // Reached only when the value parsed; a syntax fault inside it was already recorded and returned
  // above.
  return fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

bool JsonCursor::unsigned_integer(std::uint64_t max, std::uint64_t& out) {
  // A leading '-' is no digit, so a negative number goes to invalid_type, e.g. "invalid type:
  // integer `-5`, expected an integer".
  const int first = peek();
  if (first == kEnd) return fail_here("EOF while parsing a value");
  if (!is_digit(first)) return invalid_type("an integer");
  eat();
  std::uint64_t v = static_cast<std::uint64_t>(first - '0');
  if (first == '0' && is_digit(peek())) return fail_at_peek("invalid number");
  while (is_digit(peek())) {
    const auto d = static_cast<std::uint64_t>(peek() - '0');
    eat();
    if (v > (max - d) / 10) return fail_here("number out of range");
    v = v * 10 + d;
  }
  // A fraction or exponent after the digits is a number fault here, not a type fault.
  if (peek() == '.' || peek() == 'e' || peek() == 'E') return fail_at_peek("invalid number");
  // Catches a value above max that the loop let through, such as a lone first digit larger than
  // max.
  if (v > max) return fail_here("number out of range");
  out = v;
  return true;
}

// open holds the bracket of each enclosing container; frame is the container being read, popped
// off open while its separators are checked and pushed back before its next element.
bool JsonCursor::skip_value() {
  // The open containers, innermost last.
  std::vector<char> open;
  for (;;) {
    // A value.
    const int c = skip_ws();
    // frame stays 0 for a scalar and becomes the opening byte for a new container.
    char frame = 0;
    switch (c) {
      case kEnd: return fail_at_peek("EOF while parsing a value");
      case 'n': eat(); if (!ident("ull")) return false; break;
      case 't': eat(); if (!ident("rue")) return false; break;
      case 'f': eat(); if (!ident("alse")) return false; break;
      case '"': if (!scan_string(nullptr)) return false; break;
      case '[':
      case '{':
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (!skip_number()) return false;
          break;
        }
        return fail_at_peek("expected value");
    }
    // What may follow it: the first element of a new container, or a comma
    // or the close of the enclosing ones.
    bool after_value = frame == 0;
    // after_value false means the container was just opened, so its close or first element may
    // follow but no comma; after a value, a comma or the close may follow.
    if (frame == 0) {
      if (open.empty()) return true;
      frame = open.back();
      open.pop_back();
    }
    for (;;) {
      const int n = skip_ws();
      const bool closes = (n == ']' && frame == '[') || (n == '}' && frame == '{');
      if (n == ',' && after_value) {
        eat();
        break;
      }
      if (closes) {
        eat();
        // Closing the outermost container ends the value; otherwise the enclosing one continues as
        // if a value had just ended in it.
        if (open.empty()) return true;
        frame = open.back();
        open.pop_back();
        after_value = true;
        continue;
      }
      if (n == kEnd)
        return fail_at_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (after_value)
        return fail_at_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      // A new container's first element: the loop is left without eating, so the outer loop reads
      // it.
      break;
    }
    // In an object each element is a string key and a colon before the value the outer loop reads.
    if (frame == '{') {
      const int q = skip_ws();
      if (q == kEnd) return fail_at_peek("EOF while parsing an object");
      if (q != '"') return fail_at_peek("key must be a string");
      if (!scan_string(nullptr)) return false;
      const int colon = skip_ws();
      if (colon == kEnd) return fail_at_peek("EOF while parsing an object");
      if (colon != ':') return fail_at_peek("expected `:`");
      eat();
    }
    // The current container goes back on the stack before its next element is read.
    open.push_back(frame);
  }
}

}  // namespace lumafen
