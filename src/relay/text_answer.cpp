/*
 * Turns a relay body into bytes: the text is read leniently, trimmed, and only the hex decode can
 * reject it.
 */
#include "relay/text_answer.h"

#include <string>

#include "common/hex.h"
#include "common/utf8.h"

namespace lumafen {

std::optional<Bytes> decode_text_answer(BytesView body) {
  const std::string text = utf8_lossy(body);
  return hex_decode(trim_unicode_whitespace(text));
}

}  // namespace lumafen
