#pragma once
// How a refused HTTP status shows inside messages: "409 Conflict".
#include <string>
#include <string_view>

namespace lumafen {

// The registered reason phrase of a status code, or "" when it has none.
std::string_view reason_phrase(long code);
// The code, one space and its phrase ("<unknown status code>" without one).
std::string status_text(long code);
inline bool status_success(long code) { return code >= 200 && code <= 299; }

}  // namespace lumafen
