#pragma once
// The relay's text answers (issuer key, blind signature, claimed key
// package): lossy UTF-8, trimmed of Unicode white space, then hex.
#include <optional>

#include "common/bytes.h"

namespace lumafen {

// None when the trimmed text is not even-length hex in either case.
std::optional<Bytes> decode_text_answer(BytesView body);

}  // namespace lumafen
