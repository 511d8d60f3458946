/*
 * Decodes UTF-8 one code point at a time under the well-formedness rules, and builds validation,
 * lossy conversion, whitespace trimming and escaped debug quoting on that one decoder. utf8_next
 * reports how many bytes it consumed even when it fails, so every caller advances by that count
 * and a lossy caller replaces a whole bad run with a single U+FFFD. Whitespace and the choice of
 * which characters to escape come from ICU character properties.
 */
#include "common/utf8.h"

#include <unicode/uchar.h>

#include <cstdio>

namespace lumafen {

bool utf8_next(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(i);
  len = 1;
  if (b0 < 0x80) {
    cp = b0;
    return true;
  }
  std::size_t need;
  char32_t v;
  // lo and hi narrow the first continuation byte only: E0 needs A0..BF (no overlong forms), ED
  // allows at most 9F (no surrogates), F0 needs at least 90 and F4 at most 8F (nothing above
  // U+10FFFF); after it the range resets to 80..BF.
  unsigned char lo = 0x80, hi = 0xbf;
  // First bytes C0, C1 and F5 to FF land in the else branch below and fail with len 1.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
    v = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    v = b0 & 0x0f;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    v = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return false;
  }
  // Consume the longest valid prefix so that it is replaced as one unit.
  for (std::size_t k = 1; k <= need; ++k) {
    // On failure len already counts the bytes accepted so far: for E2 82 41, E2 and 82 are taken
    // (len 2) and 41 fails, so a lossy caller writes one U+FFFD and then reads 41 as 'A'.
    if (i + k >= s.size()) return false;
    const unsigned char b = at(i + k);
    if (b < lo || b > hi) return false;
    lo = 0x80;
    hi = 0xbf;
    v = (v << 6) | (b & 0x3f);
    len = k + 1;
  }
  cp = v;
  return true;
}

bool utf8_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len;
    if (!utf8_next(s, i, cp, len)) return false;
    i += len;
  }
  return true;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

std::string utf8_lossy(BytesView b) {
  const std::string_view s = as_chars(b);
  std::string out;
  // This is only a first guess at the size: each bad run grows to the three bytes of U+FFFD, so
  // the output can be longer than the input.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len;
    if (utf8_next(s, i, cp, len)) {
      out.append(s.substr(i, len));
    } else {
      utf8_append(out, 0xfffd);
    }
    i += len;
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    std::size_t len;
    if (!utf8_next(s, start, cp, len) || !u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE)) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xc0) == 0x80) --k;
    char32_t cp;
    std::size_t len;
    if (!utf8_next(s, k, cp, len) || k + len != end ||
        !u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE))
      break;
    end = k;
  }
  return s.substr(start, end - start);
}

namespace {
bool needs_unicode_escape(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  // A plain space prints as itself although it is Zs; any other space separator, such as U+00A0,
  // is escaped.
  if (cp == U' ') return false;
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:          // Cc
    case U_FORMAT_CHAR:           // Cf
    case U_PRIVATE_USE_CHAR:      // Co
    case U_UNASSIGNED:            // Cn
    case U_LINE_SEPARATOR:        // Zl
    case U_PARAGRAPH_SEPARATOR:   // Zp
    case U_SPACE_SEPARATOR:       // Zs
      return true;
    default:
      return false;
  }
}

void append_escaped(std::string& out, char32_t cp, char quote) {
  switch (cp) {
    case 0: out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\\': out += "\\\\"; return;
    default: break;
  }
  if (cp == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
    return;
  }
  if (needs_unicode_escape(cp)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
    out += buf;
    return;
  }
  utf8_append(out, cp);
}
}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len;
    if (!utf8_next(s, i, cp, len)) cp = 0xfffd;  // texts are valid UTF-8 by construction
    append_escaped(out, cp, '"');
    i += len;
  }
  out.push_back('"');
  return out;
}

// The quote passed in decides which quote is escaped: debug_char(U'"') gives '"' unchanged, while
// debug_quoted escapes it; a byte passed as a code point, such as 0xE9, prints as 'é'.
std::string debug_char(char32_t cp) {
  std::string out = "'";
  append_escaped(out, cp, '\'');
  out.push_back('\'');
  return out;
}

}  // namespace lumafen
