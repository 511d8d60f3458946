#pragma once
// A response body that must be exactly one JSON array of strings, such as
// the relay's answer to a queue fetch.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace lumafen {

// The strings of the array, in order; none for any other body. The views
// point into `body`, or into `storage` when the body needed the full JSON
// reader (an escape, a byte outside printable ASCII); both must outlive them.
std::optional<std::vector<std::string_view>> parse_string_array(BytesView body,
                                                                std::vector<std::string>& storage);

// The fast path alone: the raw strings of a body of the plain form (JSON
// white space, brackets, commas and strings of printable ASCII without a
// quote or a backslash), whose strings need no decoding. None means only
// "not plain"; it decides nothing about the body.
std::optional<std::vector<std::string_view>> scan_plain_string_array(BytesView body);

// The full JSON reader alone, which decides every body.
std::optional<std::vector<std::string>> read_string_array_json(BytesView body);

}  // namespace lumafen
