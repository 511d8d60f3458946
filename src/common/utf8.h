#pragma once
// UTF-8 checks, lossy decoding, Unicode white-space trimming and the escaped
// debug forms of texts and characters.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace lumafen {

// Decodes one code point at s[i]; false (len = bytes to skip) when invalid.
bool utf8_next(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len);
bool utf8_valid(std::string_view s);
// Each maximal invalid subsequence becomes one U+FFFD.
std::string utf8_lossy(BytesView b);
void utf8_append(std::string& out, char32_t cp);
// Strips characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_whitespace(std::string_view s);

// Escaped forms: `"text"` with \0 \t \r \n \\ \" and \u{..} for
// Grapheme_Extend and for Cc/Cf/Co/Cn/Zl/Zp/Zs characters other than space.
std::string debug_quoted(std::string_view s);
// The same rules for one character in single quotes ('\'' escaped, '"' not).
std::string debug_char(char32_t cp);

}  // namespace lumafen
