#pragma once
// The one rendering of an operating-system error inside an Error's text.
#include <string>

namespace lumafen {

// The system's text for errno value `err` followed by its number, e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace lumafen
