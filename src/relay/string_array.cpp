#include "relay/string_array.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "common/byte_scan.h"
#include "common/reader.h"

namespace lumafen {

namespace {

// Accepts exactly one array whose elements are all strings; anything else
// stops the parse at once.
class StringArrayReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> strings;
  bool done = false;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override {
    if (in_array_ || done) return false;
    in_array_ = true;
    return true;
  }
  bool end_array() override {
    in_array_ = false;
    done = true;
    return true;
  }
  bool string(string_t& s) override {
    if (!in_array_) return false;
    strings.push_back(std::move(s));
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool in_array_ = false;
};

bool take(Reader& r, char c) {
  if (r.empty() || r.rest()[0] != static_cast<unsigned char>(c)) return false;
  return r.skip(1);
}

// Only the four bytes JSON calls white space.
void skip_whitespace(Reader& r) {
  const BytesView rest = r.rest();
  std::size_t n = 0;
  while (n < rest.size() && (rest[n] == ' ' || rest[n] == '\t' || rest[n] == '\n' || rest[n] == '\r')) ++n;
  r.skip(n);
}

// A string whose every byte stands for itself: anything that would need the
// JSON reader's judgement (escape, control byte, UTF-8) fails here.
bool plain_string(Reader& r, std::string_view& out) {
  if (!take(r, '"')) return false;
  const std::string_view rest = as_chars(r.rest());
  const std::size_t end = rest.find('"');
  if (end == std::string_view::npos) return false;
  const std::string_view text = rest.substr(0, end);
  const bool plain = no_byte_flagged(text, [](unsigned char c) -> unsigned char {
    return (static_cast<unsigned char>(c - 0x20) > 0x7E - 0x20) | (c == '\\');
  });
  if (!plain) return false;
  out = text;
  return r.skip(end + 1);
}

}  // namespace

std::optional<std::vector<std::string_view>> scan_plain_string_array(BytesView body) {
  Reader r(body);
  std::vector<std::string_view> strings;
  skip_whitespace(r);
  if (!take(r, '[')) return std::nullopt;
  skip_whitespace(r);
  if (!take(r, ']')) {
    do {
      skip_whitespace(r);
      std::string_view s;
      if (!plain_string(r, s)) return std::nullopt;
      strings.push_back(s);
      skip_whitespace(r);
    } while (take(r, ','));
    if (!take(r, ']')) return std::nullopt;
  }
  skip_whitespace(r);
  if (!r.empty()) return std::nullopt;
  return strings;
}

std::optional<std::vector<std::string>> read_string_array_json(BytesView body) {
  // The JSON reader would skip a byte-order mark; JSON itself allows none.
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF)
    return std::nullopt;
  // It would also stop at a NUL byte as if the input ended there, and take
  // "[]" followed by a NUL and anything at all. No JSON text holds a NUL.
  if (std::find(body.begin(), body.end(), std::uint8_t{0}) != body.end()) return std::nullopt;
  StringArrayReader reader;
  const bool ok = nlohmann::json::sax_parse(body.begin(), body.end(), &reader,
                                            nlohmann::json::input_format_t::json, true);
  if (!ok || !reader.done) return std::nullopt;
  return std::move(reader.strings);
}

std::optional<std::vector<std::string_view>> parse_string_array(BytesView body,
                                                                std::vector<std::string>& storage) {
  if (auto plain = scan_plain_string_array(body)) return plain;
  auto strings = read_string_array_json(body);
  if (!strings) return std::nullopt;
  storage = std::move(*strings);
  return std::vector<std::string_view>(storage.begin(), storage.end());
}

}  // namespace lumafen
