/*
 * Writes SessionMeta as a small JSON object and reads it back with MetaParser, which drives
 * JsonCursor so faults carry the cursor's texts and positions. The parser takes either an object,
 * whose unknown keys are skipped and whose known keys may appear once each, or a list of two or
 * three elements in the order account, public_key, group_id. read_session_meta and
 * write_session_meta reach the file through an open directory descriptor, and a write is skipped
 * when the encoding already matches the file.
 */
#include "session/store/session_meta.h"

#include <cstdio>

#include "common/hex.h"
#include "common/os_error.h"
#include "session/store/file_io.h"
#include "session/store/json_reader.h"

namespace lumafen {

namespace {

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

constexpr std::string_view kStruct = "struct SessionMeta";
constexpr std::string_view kString = "a string";

class MetaParser {
 public:
  explicit MetaParser(std::string_view text) : c_(text) {}

  // Only an object or a list can start a SessionMeta; any other value is consumed and reported as
  // "invalid type: …, expected struct SessionMeta".
  bool parse(SessionMeta& meta) {
    const int first = c_.skip_ws();
    bool ok;
    if (first == '{')
      ok = object(meta);
    else if (first == '[')
      ok = array(meta);
    else if (first == JsonCursor::kEnd)
      ok = c_.fail_here("EOF while parsing a value");
    else
      ok = c_.invalid_type(kStruct);
    if (!ok) return false;
    // After the value only whitespace may remain.
    if (c_.skip_ws() != JsonCursor::kEnd) return c_.fail_at_peek("trailing characters");
    return true;
  }

  const std::string& fault() const { return c_.fault(); }

 private:
  // A non-string value is described through invalid_type, as in "invalid type: integer `5`,
  // expected a string".
  bool text_value(std::string& out) {
    const int c = c_.skip_ws();
    if (c == JsonCursor::kEnd) return c_.fail_here("EOF while parsing a value");
    if (c != '"') return c_.invalid_type(kString);
    return c_.string(out);
  }

  bool hex_value(Bytes& out) {
    std::string text;
    if (!text_value(text)) return false;
    HexError err;
    // A hex decoding fault is placed after the closing quote of the string.
    if (!hex_decode(text, out, &err)) return c_.fail_here(err.description);
    return true;
  }

  bool optional_hex_value(std::optional<Bytes>& out) {
    const int c = c_.skip_ws();
    if (c == JsonCursor::kEnd) return c_.fail_here("EOF while parsing a value");
    // null clears the field; any other value must be a hex string.
    if (c == 'n') {
      c_.eat();
      if (!c_.ident("ull")) return false;
      out.reset();
      return true;
    }
    Bytes b;
    if (!hex_value(b)) return false;
    out = std::move(b);
    return true;
  }

  bool object(SessionMeta& meta) {
    c_.eat();
    bool have_account = false, have_key = false, have_group = false;
    // first keeps a comma out before the first key and requires one between keys; a comma right
    // before '}' is a trailing comma fault.
    for (bool first = true;; first = false) {
      int c = c_.skip_ws();
      if (c == '}') break;
      if (c == JsonCursor::kEnd) return c_.fail_at_peek("EOF while parsing an object");
      if (!first) {
        if (c != ',') return c_.fail_at_peek("expected `,` or `}`");
        c_.eat();
        c = c_.skip_ws();
      }
      if (c == '}') return c_.fail_at_peek("trailing comma");
      if (c == JsonCursor::kEnd) return c_.fail_here("EOF while parsing a value");
      if (c != '"') return c_.fail_at_peek("key must be a string");
      std::string key;
      if (!c_.string(key)) return false;
      // seen points at the flag of a known key, or is null for other keys, whose values are
      // skipped whole through skip_value.
      bool* seen = key == "account"      ? &have_account
                   : key == "public_key" ? &have_key
                   : key == "group_id"   ? &have_group
                                         : nullptr;
      // A repeated known key is refused before its value is read, with the fault placed just after
      // the key.
      if (seen && *seen) return c_.fail_here("duplicate field `" + key + "`");
      const int colon = c_.skip_ws();
      if (colon == JsonCursor::kEnd) return c_.fail_at_peek("EOF while parsing an object");
      if (colon != ':') return c_.fail_at_peek("expected `:`");
      c_.eat();
      bool ok;
      if (seen == &have_account)
        ok = text_value(meta.account);
      else if (seen == &have_key)
        ok = hex_value(meta.public_key);
      else if (seen == &have_group)
        ok = optional_hex_value(meta.group_id);
      else
        ok = c_.skip_value();
      if (!ok) return false;
      if (seen) *seen = true;
    }
    c_.eat();  // the closing brace
    // Checked only after the closing brace, in this order, so with both missing the fault names
    // account.
    if (!have_account) return c_.fail_here("missing field `account`");
    if (!have_key) return c_.fail_here("missing field `public_key`");
    // A missing group_id key means none.
    if (!have_group) meta.group_id.reset();
    return true;
  }

  // Whether another element follows; false with no fault at the closing bracket.
  bool next_element(bool first, bool& more) {
    int c = c_.skip_ws();
    more = false;
    if (c == ']') return true;
    if (c == JsonCursor::kEnd) return c_.fail_at_peek("EOF while parsing a list");
    if (!first) {
      if (c != ',') return c_.fail_at_peek("expected `,` or `]`");
      c_.eat();
      c = c_.skip_ws();
    }
    if (c == ']') return c_.fail_at_peek("trailing comma");
    if (c == JsonCursor::kEnd) return c_.fail_here("EOF while parsing a value");
    more = true;
    return true;
  }

  // Account and public_key are required and group_id may be left out. Example: ["a"] fails with
  // "invalid length 1, expected struct SessionMeta with 3 elements".
  bool array(SessionMeta& meta) {
    c_.eat();
    bool more = false;
    const auto too_short = [&](int n) {
      return c_.fail_here("invalid length " + std::to_string(n) +
                          ", expected struct SessionMeta with 3 elements");
    };
    if (!next_element(true, more)) return false;
    if (!more) return too_short(0);
    if (!text_value(meta.account)) return false;
    if (!next_element(false, more)) return false;
    if (!more) return too_short(1);
    if (!hex_value(meta.public_key)) return false;
    if (!next_element(false, more)) return false;
    if (more) {
      if (!optional_hex_value(meta.group_id)) return false;
    } else {
      meta.group_id.reset();
    }
    // The end of the list: a fourth element is text after the value.
    const int c = c_.skip_ws();
    if (c == ']') {
      c_.eat();
      return true;
    }
    if (c == JsonCursor::kEnd) return c_.fail_at_peek("EOF while parsing a list");
    if (c == ',') {
      c_.eat();
      // A comma followed by the bracket is a trailing comma; a fourth element gets "trailing
      // characters" at its first byte.
      if (c_.skip_ws() == ']') return c_.fail_at_peek("trailing comma");
    }
    return c_.fail_at_peek("trailing characters");
  }

  JsonCursor c_;
};

}  // namespace

// Key order and the two-space indent are fixed, with no trailing newline, so equal metadata gives
// equal bytes, which write_session_meta relies on to skip rewrites.
std::string encode_session_meta(const SessionMeta& meta) {
  std::string out = "{\n  \"account\": ";
  append_json_string(out, meta.account);
  out += ",\n  \"public_key\": \"" + hex_encode(meta.public_key) + "\",\n  \"group_id\": ";
  out += meta.group_id ? "\"" + hex_encode(*meta.group_id) + "\"" : std::string("null");
  out += "\n}";
  return out;
}

std::expected<SessionMeta, std::string> parse_session_meta(std::string_view text) {
  MetaParser p(text);
  SessionMeta meta;
  if (!p.parse(meta)) return std::unexpected(p.fault());
  return meta;
}

Result<SessionMeta> read_session_meta(int dirfd) {
  auto bytes = read_file_at(dirfd, SESSION_META_FILE);
  // Any read failure, a missing file among them, is reported as "no session here".
  if (!bytes) return fail(Error::state("no session here: " + os_error_text(bytes.error())));
  auto meta = parse_session_meta(as_chars(*bytes));
  // Parser faults get the prefix "corrupt: ".
  if (!meta) return fail(Error::state("corrupt: " + meta.error()));
  return std::move(*meta);
}

Status write_session_meta(int dirfd, const SessionMeta& meta) {
  const std::string text = encode_session_meta(meta);
  // A file that already holds these bytes is left alone: most saves change
  // only the state file, and a save that writes one file cannot be cut
  // between two.
  if (auto old = read_file_at(dirfd, SESSION_META_FILE); old && as_chars(*old) == text) return {};
  // The file is replaced whole, and a failure is reported with its OS error text.
  if (auto r = replace_file_at(dirfd, SESSION_META_FILE, as_bytes(text)); !r)
    return fail(Error::state("cannot write: " + os_error_text(r.error().err)));
  return {};
}

}  // namespace lumafen
